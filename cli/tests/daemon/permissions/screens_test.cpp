// The approval screens of the real agent CLIs, as their terminals showed them
// (Claude Code 2.1.349 and Codex 0.177.3 against a scripted model on
// 127.0.0.1), read as the daemon reads them: the list of answers, whether it
// stops a turn, the request described, and the keys an answer types.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/daemon/session/watch.h"
#include "core/permission/choices.h"
#include "core/permission/screen.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string screen(const std::string& name) {
  std::ifstream in(fs::path(VORO_SOURCE_DIR) / "cli/tests/daemon/permissions/screens" / (name + ".txt"),
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Shown {
  const char* name;
  std::size_t options;  // 0: no list of answers
  std::size_t marked;   // index of the marked answer
  std::string first;    // label of the first answer
  std::optional<std::string> allow;
  std::optional<std::string> request;  // the sentence read off the screen
};

const Shown kShown[] = {
    // At start, with a key of its own in the environment: no numbers, "No" marked.
    {"claude_api_key", 2, 1, "Yes", "\x1b[A\r", std::nullopt},
    // At start when the user's settings keep manual mode.
    {"claude_auto_default_menu", 2, 0, "Yes, set auto mode as my default permission mode", "\r", std::nullopt},
    // Its own approvals of a command and of a tool of voro's (the hook describes them).
    {"claude_bash_prompt", 4, 0, "Yes", "1", std::nullopt},
    {"claude_mcp_prompt", 3, 0, "Yes", "1", std::nullopt},
    // Auto mode gave up on its checks and asks instead.
    {"claude_mcp_after_blocks", 3, 0, "Yes", "1", std::nullopt},
    // Auto mode's notice about a model server of one's own holds the turn until Enter.
    {"claude_auto_mode_notice", 0, 0, "", "\r", std::nullopt},
    // Auto mode cannot run its check through that server and asks whether to stay in it.
    {"claude_auto_mode_check", 0, 0, "", "\r", std::nullopt},
    // Codex asks before a call to voro's tool server; no hook tells of it.
    {"codex_mcp_approval", 4, 0, "Allow", "1", "Will use voro_list_agents (Voro)"},
    {"codex_exec_approval", 3, 0, "Yes, proceed (y)", "1", "Will create /etc/zzz_test, outside the project"},
};

TEST(ApprovalScreens, EachIsReadAndAnsweredWithTheRightKeys) {
  test_support::TempHome home;
  permission::Workspace ws;
  ws.cwd = "/work/app";
  for (const Shown& c : kShown) {
    SCOPED_TRACE(c.name);
    const std::string text = screen(c.name);
    ASSERT_FALSE(text.empty());
    std::optional<permission::ChoiceList> list = permission::read_choices(text);
    ASSERT_EQ(list.has_value(), c.options > 0);
    if (list) {
      ASSERT_EQ(list->options.size(), c.options);
      EXPECT_TRUE(list->options[c.marked].marked);
      EXPECT_EQ(list->options.front().label, c.first);
      EXPECT_TRUE(list->last);
    }
    // Each of them stops the turn it shows up in, and asks for the user.
    std::optional<watch::ScreenPrompt> prompt = watch::recognise_prompt(text, true, true);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title, "Question on screen");
    EXPECT_TRUE(watch::recognise_prompt(text, true, false));
    EXPECT_FALSE(watch::recognise_prompt(text, false, true));  // right after the user's own keys

    EXPECT_EQ(permission::answer_keys(text, true), c.allow);
    EXPECT_EQ(permission::answer_keys(text, false), "\x1b");
    std::optional<permission::Request> request = permission::read_screen_prompt(text, ws);
    ASSERT_EQ(request.has_value(), c.request.has_value());
    if (request) {
      EXPECT_EQ(request->sentence, *c.request);
    }
  }
}

// The screen right after an answer: the dialog is gone, nothing asks.
TEST(ApprovalScreens, AnsweredScreensAskNothing) {
  const std::string cleared = screen("codex_mcp_approval");
  const std::string after = cleared.substr(0, cleared.find("  Field 1/1")) + "\n\u2022 Working (2s \u2022 esc to interrupt)\n";
  EXPECT_FALSE(permission::read_choices(after));
  EXPECT_FALSE(watch::recognise_prompt(after, true, true));
  EXPECT_EQ(permission::answer_keys(after, true), std::nullopt);
}

}  // namespace
