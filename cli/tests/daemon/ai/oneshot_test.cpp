// One-shot runs of an agent CLI with stand-in scripts: what counts as the
// answer, the errors and their texts, the time limit, and how Claude Code
// gets its prompt.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/ai/oneshot.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test writes a shell script into `dir_` and runs it through the oneshot functions with
// `state_`, so a script's output and exit status are all that decide the result. `dir_` is also
// the working folder, which lets a script leave files there for the test to read afterwards.
class OneShot : public ::testing::Test {
 protected:
  // PATH is the only variable set here: enough to find `sleep`, `setsid` and `cat`, while the
  // `$PWD $HOME` case below counts on HOME being empty.
  OneShot() { state_.login_env["PATH"] = "/usr/bin:/bin"; }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir_.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0700);
    return p;
  }
  Result<std::string> run(const std::string& body, std::chrono::seconds limit = 20s) {
    return oneshot::run(state_, script("tool", body), {}, dir_.path(), limit, "Tool");
  }
  // The prefix keeps an empty answer apart from an error, so one string compare covers both
  // outcomes.
  std::string text(const Result<std::string>& r) { return r ? "answer: " + *r : "error: " + r.error().text(); }

  test_support::TempHome home_;
  test_support::TempDir dir_{"oneshot"};
  vorod::DaemonState state_;
};

// Output wins over the exit status: `half an answer` with exit 3 is still an answer, and exit 0
// with no output is an empty one. An error needs both a failed run and blank standard output.
TEST_F(OneShot, TheAnswerIsStandardOutputUnlessTheRunFailedSilently) {
  const std::string long_line(400, 'w');
  struct Case {
    std::string body;
    std::string want;
  };
  // In the fifth case standard output is only a space and a newline, so exit 2 counts as a
  // failure. The detail is then the first line of standard error that isn't blank, trimmed of its
  // spaces and `\r`.
  for (const Case& c : std::vector<Case>{
           {"printf '  the answer \\n'\n", "answer:   the answer \n"},
           {"printf 'half an answer'\nexit 3\n", "answer: half an answer"},
           {"exit 0\n", "answer: "},
           {"printf '\\n   \\n' >&2\nexit 1\n", "error: Tool failed: no details"},
           {"printf '  \\n  first line  \\r\\nsecond\\n' >&2\nprintf ' \\n'\nexit 2\n", "error: Tool failed: first line"},
           {"kill -9 $$\n", "error: Tool failed: no details"},
           {"echo \"$PWD $HOME\"\n", "answer: " + dir_.path().string() + " \n"},
       }) {
    EXPECT_EQ(text(run(c.body)), c.want) << c.body;
  }
  // The 400 characters are cut to 300; with the 13 of `Tool failed: ` the whole text counts 313
  // characters.
  Result<std::string> cut = run("echo " + long_line + " >&2\nexit 1\n");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("Tool failed: www")) << cut.error().text();
  EXPECT_EQ(utf8::count(cut.error().text()), std::string("Tool failed: ").size() + 300);

  // The override outlasts this check, so English is set again below; EXPECT rather than ASSERT
  // lets that line run even after a mismatch.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ(text(run("exit 1\n")), "error: Tool falló: sin detalles");
  i18n::set_thread_override(i18n::Lang::En);
}

TEST_F(OneShot, AMissingProgramCannotStart) {
  Result<std::string> r = oneshot::run_claude(state_, dir_.path() / "claude", {}, "low", "p", dir_.path(), 20s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Could not start Claude: ")) << r.error().text();
}

TEST_F(OneShot, TheTimeLimitEndsTheProgramAndWhatItStarted) {
  const fs::path pid = dir_.path() / "pid";
  // `$!` is the background sleep, and `wait` keeps the shell itself running until the limit of 1s
  // strikes.
  Result<std::string> r = run("sleep 60 &\necho $! > '" + pid.string() + "'\nwait\n", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Tool ran past 1s and was cancelled");
  const pid_t sleeper = std::stoi(dir_.read("pid"));
  // Signal 0 sends nothing and only tells whether the process exists. A killed process still
  // counts until it is reaped, hence the polling.
  EXPECT_TRUE(test_support::wait_until([&] { return ::kill(sleeper, 0) != 0; }));
}

TEST_F(OneShot, SomethingLeftBehindHoldingTheOutputDoesNotHoldTheAnswer) {
  const fs::path pid = dir_.path() / "pid";
  // One left in the group and one in a session of its own.
  Result<std::string> r = run("sleep 60 &\nsetsid sleep 61 &\necho $! > '" + pid.string() + "'\nprintf done\n");
  // `$!` names the last background command, the one with its own session. It is killed before the
  // assertions so that a failure can't leave it running.
  const pid_t escaped = std::stoi(dir_.read("pid"));
  ::kill(escaped, SIGKILL);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "done");
}

TEST_F(OneShot, ClaudeGetsItsPromptMaskedOnStandardInput) {
  const fs::path claude = script("claude", "printf '%s|' \"$@\"\ncat > \"$0.prompt\"\n");
  vault::set_extra_values("test", {"stored-value-98765"});
  // Too long for one argument, and starting with a dash.
  const std::string prompt = "--help " + std::string(300 * 1024, 'c') + " stored-value-98765 END";
  Result<std::string> r = oneshot::run_claude(state_, claude, {"--model", "x"}, "low", prompt, dir_.path(), 20s);
  // Cleared before the assertions, since an early return would leave the value registered for
  // later tests.
  vault::set_extra_values("test", {});
  ASSERT_TRUE(r) << r.error().text();
  // The fixed options come first and the caller's `--model x` last; no part of the prompt shows up
  // among them.
  EXPECT_EQ(*r, "-p|--output-format|text|--effort|low|--permission-mode|plan|--model|x|");
  const std::string sent = dir_.read("claude.prompt");
  EXPECT_TRUE(sent.starts_with("--help ccc"));
  EXPECT_TRUE(sent.ends_with(" END"));
  EXPECT_EQ(sent.find("stored-value-98765"), std::string::npos);
}

}  // namespace
