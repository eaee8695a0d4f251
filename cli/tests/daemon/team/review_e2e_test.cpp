// `voro review` through a real daemon: the author and its reviewer are both
// the stand-in `claude` on the user's PATH. The reviewer reports its answer
// through `voro hook claude`; the author writes down every line typed into
// its terminal.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// The reviewer (its prompt names it) waits for "go", then reports a prompt
// and its turn end with the answer in "answer.json"; the author appends each
// line it reads to "typed".
std::string claude_script(const fs::path& control) {
  // Single quotes keep the shell from splitting or expanding the paths; a path that itself holds a
  // single quote would end them early.
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  // One script plays both parts, told apart by the arguments it was started with. The reviewer
  // sends the prompt event before the Stop event, as in a real turn, and then sleeps so that its
  // process stays alive. The author reads with an empty IFS and -r, so blanks and backslashes
  // reach `typed` unchanged.
  return "#!/bin/sh\n"
         "case \"$*\" in\n"
         "*'You are the code reviewer'*)\n"
         "  while [ ! -e " + ctl + "/go ]; do sleep 0.05; done\n"
         "  " + voro + " hook claude < " + ctl + "/prompt.json\n"
         "  " + voro + " hook claude < " + ctl + "/answer.json\n"
         "  while :; do sleep 1; done ;;\n"
         "*)\n"
         "  printf 'fake claude ready\\n'\n"
         "  while IFS= read -r line; do printf '%s\\n' \"$line\" >> " + ctl + "/typed; done ;;\n"
         "esac\n";
}

// The base provides the running daemon, the `control` folder shared with the script, and `id`, the
// author's session.
class ReviewRoad : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  ReviewRoad() : FakeClaude(claude_script, kPatience) {}

  // Starts the review and lets the reviewer answer `answer`.
  void review_answering(const std::string& answer) {
    // Waits until the author's script has started, so that it is there to read what gets typed. An
    // ASSERT in this helper leaves only the helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
    control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "review"}}.dump());
    control.write("answer.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", answer}}.dump());
    voro_run::Ran ran = voro_run::run({"review", id.text(), "--by", "claude"});
    ASSERT_EQ(0, ran.code) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("Claude Code is reviewing Claude Code (")) << ran.out;
    EXPECT_TRUE(ran.out.ends_with("); the review goes straight to it when done.\n")) << ran.out;
    // Comes last: it releases the reviewer, which reads both JSON files right after, so they must
    // be complete by then.
    control.write("go", "");
  }
  // Runs `voro log` afresh on each call, which lets wait_until poll it.
  bool log_has(const std::string& text) {
    return voro_run::run({"log", id.text()}).out.find(text) != std::string::npos;
  }
};

TEST_F(ReviewRoad, AnApprovalIsNotedAndNoticed) {
  // Connects and greets before the review starts, so that the notice cannot be sent before this
  // client is there to receive it.
  test_daemon::RawClient client(paths::socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.greet());
  // Bounds each blocking read to 30 seconds; otherwise a notice that does not come would hang the
  // test instead of failing it.
  timeval patience{30, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  review_answering("Approved, no remarks.");
  ASSERT_TRUE(test_support::wait_until([&] { return log_has("Claude Code reviewed and approved, no remarks"); },
                                       kPatience))
      << voro_run::run({"log", id.text()}).out;
  std::optional<proto::ServerMsg::Notice> approved;
  // Other messages arrive on the same connection and are skipped. The loop ends at the notice, at
  // a failed read or after 500 messages, so a chatty daemon cannot keep it going.
  for (int n = 0; n < 500 && !approved; ++n) {
    std::optional<proto::ServerMsg> msg = client.read();
    if (!msg) break;
    const auto* notice = msg->get_if<proto::ServerMsg::Notice>();
    if (notice && notice->body == "Approved, no remarks") approved = *notice;
  }
  ASSERT_TRUE(approved);
  EXPECT_EQ(proto::NoticeKind::Done, approved->kind);
  // The notice belongs to the reviewed session, not to the reviewer's.
  EXPECT_EQ(id, approved->id);
  EXPECT_EQ("Review · Claude Code", approved->title);
  // The script creates this file with the first line it reads, so its absence means that nothing
  // was typed into the author.
  EXPECT_FALSE(fs::exists(control.path() / "typed"));
}

TEST_F(ReviewRoad, AListIsTypedIntoTheAuthorWithoutItsEscapes) {
  review_answering("1. a.ts:3 \x1b[31mrename\x1b[0m x\n2. b.ts:9 drop y");
  const fs::path typed = control.path() / "typed";
  // The awaited phrase is in the closing sentence of the paste, so once it is there the lines
  // before it have been written too and can be compared.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return fs::exists(typed) && control.read("typed").find("apply what makes sense") != std::string::npos; },
      kPatience))
      << daemon->capture(id);
  const std::string got = control.read("typed");
  EXPECT_TRUE(got.starts_with("Review by Claude Code of your changes:\n")) << got;
  // The colour codes around `rename` are gone while the word and the line break stay.
  EXPECT_NE(got.find("1. a.ts:3 rename x\n2. b.ts:9 drop y\n"), std::string::npos) << got;
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  // Polled, because the typed text may be visible before the note is in the log.
  EXPECT_TRUE(test_support::wait_until([&] { return log_has("Received the review from Claude Code"); }, kPatience));
}

// The refusal has to come before anything is started: the daemon still lists one session, the
// author.
TEST_F(ReviewRoad, AReviewerThatCannotSendItBackIsRefused) {
  voro_run::Ran ran = voro_run::run({"review", id.text(), "--by", "amp"});
  EXPECT_NE(0, ran.code);
  EXPECT_NE(ran.err.find("Only Claude Code and Codex can send the review back for now"), std::string::npos) << ran.err;
  EXPECT_EQ(1u, daemon->list().size());
}

}  // namespace
