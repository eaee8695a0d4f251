// The whole road of a permission request through a real daemon: a stand-in
// for Claude Code (a script named `claude` on the PATH, in a git project)
// asks through its hook and draws its prompt; `voro ls --json` shows the
// request, `voro answer` types the answer into the agent, and the answer is
// counted and audited. An agent that asks only on its screen is read off it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/audit/log.h"
#include "tests/support/audit_chain.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// Each round: waits for the file "go" in the control folder, reports
// event.json through `voro hook claude` when there is one, draws prompt.txt,
// reads one key and prints it ("esc" for Escape), then reports after.json
// when there is one.
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(
      control,
      "  n=$((${n:-0}+1))\n"
      "  stty raw -echo\n"
      "  if [ -e \"$ctl/event.json\" ]; then \"$voro\" hook claude < \"$ctl/event.json\"; fi\n"
      "  printf '\\033[2J\\033[H'\n"
      "  cat \"$ctl/prompt.txt\"\n"
      "  key=$(dd bs=1 count=1 2>/dev/null)\n"
      "  stty sane\n"
      "  if [ \"$key\" = \"$(printf '\\033')\" ]; then key=esc; fi\n"
      "  printf '\\033[2J\\033[Hround %s read: %s\\n' \"$n\" \"$key\"\n"
      "  if [ -e \"$ctl/after.json\" ]; then \"$voro\" hook claude < \"$ctl/after.json\"; fi\n");
}

// Claude Code's own prompt under a Bash request.
constexpr const char* kClaudePrompt =
    " Bash command\r\n\r\n   npm run build\r\n\r\n Do you want to proceed?\r\n \u276F 1. Yes\r\n   2. No\r\n";

std::string bash_event(const std::string& event, const std::string& command) {
  return Json{{"hook_event_name", event},
              {"tool_name", "Bash"},
              {"tool_input", {{"command", command}, {"description", "Build the project"}}}}
      .dump();
}

std::vector<audit::Event> audit_events() { return test_support::audit_events(audit::dir()); }

class PermissionRoad : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  PermissionRoad() : FakeClaude(claude_script, kPatience) {}

  // One round of the agent: `event` reported first (none: the agent only draws).
  void ask(const std::optional<std::string>& event, const std::string& prompt) {
    fs::remove(control.path() / "event.json");
    if (event) control.write("event.json", *event);
    control.write("prompt.txt", prompt);
    control.write("go", "");
  }

  // Waits until the session shows a request and gives it.
  Json shown() {
    Json request;
    test_support::wait_until(
        [&] {
          Json one = listed();
          if (!one.is_object() || !one["permission"].is_object()) return false;
          request = one["permission"];
          request["attention"] = one["attention"];
          request["status"] = one["status"];
          return true;
        },
        kPatience);
    return request;
  }

  bool cleared() {
    return test_support::wait_until([&] { return listed()["permission"].is_null(); }, kPatience);
  }

  bool screen_shows(const std::string& text) { return daemon->screen_shows(id, text, kPatience); }
};

TEST_F(PermissionRoad, TheHooksRequestIsShownAnsweredCountedAndAudited) {
  ASSERT_TRUE(screen_shows("fake claude ready")) << daemon->capture(id);
  ask(bash_event("PermissionRequest", "npm run build"), kClaudePrompt);
  Json request = shown();
  EXPECT_EQ("Will build the project", request["sentence"]) << request;
  EXPECT_EQ("Will build the project", request["attention"]) << request;
  EXPECT_EQ("Low", request["risk"]);
  EXPECT_EQ("Bash(npm run build *)", request["rule"]);
  EXPECT_EQ("Safe", request["verdict"]);
  EXPECT_EQ(0, request["allowed"]);
  EXPECT_EQ("NeedsInput", request["status"]);
  ASSERT_TRUE(screen_shows("2. No")) << daemon->capture(id);

  voro_run::Ran answered = voro_run::run({"answer", id.text()});
  ASSERT_EQ(0, answered.code) << answered.err;
  ASSERT_TRUE(screen_shows("round 1 read: 1")) << daemon->capture(id);
  Json tallies = Json::parse(home.read("permissions.json"));
  ASSERT_EQ(1u, tallies["tallies"].size()) << tallies;
  EXPECT_EQ("Bash(npm run build *)", tallies["tallies"][0]["rule"]);
  EXPECT_EQ(1, tallies["tallies"][0]["allowed"]);
  std::vector<audit::Event> events = audit_events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(audit::Kind::Permission, events[0].kind);
  EXPECT_EQ("permitido", events[0].result.value_or(""));
  EXPECT_EQ("comando voro", events[0].via.value_or(""));
  EXPECT_EQ("Bash(npm run build *)", events[0].tool.value_or(""));
  ASSERT_TRUE(cleared());

  // The same request again shows the earlier answer; this time the user
  // answers at the agent's own prompt, and the call's next event says so.
  control.write("after.json", bash_event("PostToolUse", "npm run build"));
  ask(bash_event("PermissionRequest", "npm run build"), kClaudePrompt);
  request = shown();
  EXPECT_EQ(1, request["allowed"]) << request;
  ASSERT_TRUE(screen_shows("2. No")) << daemon->capture(id);
  daemon->type(id, "1");
  ASSERT_TRUE(screen_shows("round 2 read: 1")) << daemon->capture(id);
  // The command that ran is in the black box before the answer that let it.
  ASSERT_TRUE(test_support::wait_until([] { return audit_events().size() == 3; }, kPatience));
  EXPECT_EQ(audit::Kind::Command, audit_events()[1].kind);
  EXPECT_EQ("ok", audit_events()[1].result.value_or(""));
  EXPECT_EQ("terminal", audit_events()[2].via.value_or(""));
  ASSERT_TRUE(cleared());
  EXPECT_EQ(2, Json::parse(home.read("permissions.json"))["tallies"][0]["allowed"]);
  EXPECT_EQ("", test_support::verify_audit_chain(audit::dir()));
}

TEST_F(PermissionRoad, ADeletionCanBeUndoneUnlessGitIgnoresIt) {
  repo.write("build/out.o", "object");
  ASSERT_TRUE(screen_shows("fake claude ready")) << daemon->capture(id);
  for (const char* undo : {"Restore", "No"}) {
    ask(bash_event("PermissionRequest", "rm -rf build"), kClaudePrompt);
    Json request = shown();
    EXPECT_EQ("Will delete build and everything inside", request["sentence"]) << request;
    EXPECT_EQ("Medium", request["risk"]);
    EXPECT_TRUE(request["rule"].is_null());
    EXPECT_EQ("Destructive", request["verdict"]);
    EXPECT_EQ(undo, request["undo"]);
    ASSERT_TRUE(screen_shows("2. No")) << daemon->capture(id);
    voro_run::Ran answered = voro_run::run({"answer", id.text(), "--deny"});
    ASSERT_EQ(0, answered.code) << answered.err;
    ASSERT_TRUE(screen_shows("read: esc")) << daemon->capture(id);
    ASSERT_TRUE(cleared());
    repo.write(".gitignore", "build/\n");
  }
  // Requests without a rule are never counted.
  EXPECT_FALSE(fs::exists(home.path() / "permissions.json"));
}

TEST_F(PermissionRoad, APromptDrawnOnlyOnTheScreenIsReadAndAnsweredWithEscape) {
  ASSERT_TRUE(screen_shows("fake claude ready")) << daemon->capture(id);
  ask(std::nullopt,
      "\u256D\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256E\r\n"
      " Run command: make deploy\r\n\r\n \u276F 1. Yes\r\n   2. No\r\n"
      "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256F\r\n");
  Json request = shown();
  EXPECT_EQ("Will run make deploy", request["sentence"]) << request;
  EXPECT_EQ("Unknown", request["verdict"]);
  voro_run::Ran answered = voro_run::run({"answer", id.text(), "--deny"});
  ASSERT_EQ(0, answered.code) << answered.err;
  ASSERT_TRUE(screen_shows("round 1 read: esc")) << daemon->capture(id);
  std::vector<audit::Event> events = audit_events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("negado", events[0].result.value_or(""));
  EXPECT_EQ("Will run make deploy", events[0].what);
}

}  // namespace
