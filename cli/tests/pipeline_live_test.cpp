// `voro pipeline` against a real daemon: the listing of a project's
// pipelines, starting a run, following it and stopping it.
#include <regex>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/proto/automation.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The test client's command to a run, as the user.
runner::Finished steer(const std::vector<std::string>& args) {
  runner::Command command;
  command.program = VORO_DEV;
  command.args = args;
  command.timeout = std::chrono::seconds(20);
  Result<runner::Finished> done = runner::run(command);
  EXPECT_TRUE(done);
  // A client that could not be run has already failed the test, and the caller gets an empty
  // result.
  return done ? std::move(done).value() : runner::Finished{};
}

TEST(PipelineLive, ListRunFollowAndCancel) {
  test_support::TempHome home;
  test_support::GitRepo shop;
  shop.write(".voro/pipelines/mine.toml", "name = \"Mine\"\n\n[[step]]\ndo = \"implement\"\n");
  // The array never closes, so this file cannot be read as a pipeline.
  shop.write(".voro/pipelines/broken.toml", "name = [\n");
  // Declared after the home and the repository, so it is destroyed before them and the daemon
  // never outlives its folders.
  test_support::LiveDaemon daemon(VORO_BINARY);
  const std::string project = shop.path().string();

  voro_run::Ran listed = voro_run::run({"pipeline", "ls", "--project", project});
  ASSERT_EQ(0, listed.code) << listed.err;
  // The escape codes are bold for the name, dim for the details and, below, red for a refusal.
  EXPECT_TRUE(has(listed.out, "\x1b[1mMine\x1b[0m  \x1b[2mmine · project\x1b[0m")) << listed.out;
  EXPECT_TRUE(has(listed.out, "do-jeito-seguro · built in")) << listed.out;
  // One broken file must not fail the whole listing: the command still exits with 0 and shows the
  // reason. The dot does not match a newline, so name and reason have to be on one line.
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\x1b\\[1mbroken\x1b\\[0m  \x1b\\[31mnot running: .*line 1")))
      << listed.out;
  EXPECT_FALSE(has(listed.out, "In progress")) << listed.out;
  EXPECT_TRUE(has(listed.out, "\nRun with: voro pipeline run <id> \"task\"\n")) << listed.out;

  // `mine` is a known pipeline, so what is refused is the missing task.
  voro_run::Ran blank = voro_run::run({"pipeline", "run", "mine", "--project", project});
  EXPECT_EQ(1, blank.code);
  EXPECT_EQ("voro: give the task: voro pipeline run mine \"what to do\"\n", blank.err);

  voro_run::Ran started =
      voro_run::run({"pipeline", "run", "do-jeito-seguro", "add", "a", "line", "to", "README", "--project", project});
  ASSERT_EQ(0, started.code) << started.err;
  std::smatch m;
  // The whole output has to match, not a part of it. The task was given as separate words, and the
  // id appears twice, as ten hex digits. The match points into started.out, which therefore has to
  // stay alive and unchanged while m is read.
  ASSERT_TRUE(std::regex_match(started.out, m,
                               std::regex("Pipeline \"do-jeito-seguro\" running \\(([0-9a-f]{10})\\)\\. Follow it "
                                          "with: voro pipeline status ([0-9a-f]{10})\n")))
      << started.out;
  const std::string id = m[1];
  EXPECT_EQ(id, m[2]);

  voro_run::Ran runs = voro_run::run({"pipeline", "status"});
  EXPECT_TRUE(has(runs.out, id + "  \x1b[1m")) << runs.out;
  // The first four digits are enough to find the run, the only one in this home.
  voro_run::Ran one = voro_run::run({"pipeline", "status", id.substr(0, 4)});
  ASSERT_EQ(0, one.code) << one.err;
  EXPECT_TRUE(has(one.out, " · add a line to README\n")) << one.out;
  // The open circle marks a step that is not done; the run that ends in a later test shows none.
  EXPECT_TRUE(has(one.out, "\n  ○ ")) << one.out;
  listed = voro_run::run({"pipeline", "ls", "--project", project});
  EXPECT_TRUE(has(listed.out, "\nIn progress\n  " + id + "  ")) << listed.out;

  voro_run::Ran cancelled = voro_run::run({"pipeline", "cancel", id});
  ASSERT_EQ(0, cancelled.code) << cancelled.err;
  EXPECT_EQ("Pipeline " + id + " stopped; its agents keep running.\n", cancelled.out);
  // A second cancel has to fail with nothing on the standard output; the test client's skip, next,
  // gets the same refusal under its own name.
  voro_run::Ran again = voro_run::run({"pipeline", "cancel", id});
  EXPECT_EQ(1, again.code);
  EXPECT_EQ("", again.out);
  EXPECT_EQ("voro: That pipeline has already finished.\n", again.err);
  runner::Finished skipped = steer({"pipeline", id, "skip"});
  EXPECT_EQ(1, skipped.code);
  EXPECT_EQ("voro-dev: That pipeline has already finished.\n", skipped.err);
  // Ids are hex digits, so no run can start with "zz".
  voro_run::Ran missing = voro_run::run({"pipeline", "status", "zz"});
  EXPECT_EQ("voro: no run with id zz\n", missing.err);
  listed = voro_run::run({"pipeline", "ls", "--project", project});
  EXPECT_FALSE(has(listed.out, "In progress")) << listed.out;
}

// Only the user queues; the queue's pass then starts the run.
TEST(PipelineLive, AQueuedRunStartsFromTheQueue) {
  test_support::TempHome home;
  test_support::GitRepo shop;
  shop.write(".voro/pipelines/mine.toml", "name = \"Mine\"\n\n[[step]]\ndo = \"implement\"\n");
  test_support::LiveDaemon daemon(VORO_BINARY);
  {
    // The command gets a terminal here. The block closes it before the status is polled, so the
    // run has to start without it.
    voro_run::OnTerminal queued({"pipeline", "run", "mine", "add", "tests", "--queue", "--project", shop.path().string()});
    EXPECT_TRUE(queued.shows("Pipeline \"mine\" queued for ")) << queued.screen();
    EXPECT_EQ(0, queued.exit_code());
  }
  // Kept outside the lambda so that a failure shows the last status that was polled.
  voro_run::Ran runs;
  EXPECT_TRUE(test_support::wait_until([&] {
    runs = voro_run::run({"pipeline", "status"});
    return has(runs.out, "\x1b[1mMine\x1b[0m · add tests");
  })) << runs.out;
}

// A pipeline of notices runs to its end on the daemon's own; the runs stay
// through a stop of the daemon.
TEST(PipelineLive, ARunEndsAndOutlivesTheDaemon) {
  test_support::TempHome home;
  // The planner is a stand-in for Claude Code on the login PATH.
  test_support::TempDir user_home("voro-pipeline-user");
  // The script reads its input to the end before it answers, so whoever writes the prompt does not
  // meet a closed pipe. The owner's permissions make it executable.
  std::filesystem::permissions(user_home.write(".local/bin/claude", "#!/bin/sh\ncat >/dev/null\necho '1. Add the line.'\n"),
                               std::filesystem::perms::owner_all);
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  test_support::ScopedEnv path_env("PATH", (user_home.path() / ".local/bin").string() + ":" +
                                               std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  test_support::GitRepo shop;
  // One plan and two notices, the second with a text of its own; no step waits for the user, so
  // the run can end alone.
  shop.write(".voro/pipelines/tell-me.toml",
             "name = \"Tell me\"\n\n[[step]]\ndo = \"plan\"\n\n[[step]]\ndo = \"notify\"\n\n[[step]]\ndo = "
             "\"notify\"\ntext = \"{tarefa}\"\n");
  // Outlives the block, since the second daemon is asked about the same run.
  std::string id;
  {
    test_support::LiveDaemon daemon(VORO_BINARY);
    voro_run::Ran started = voro_run::run({"pipeline", "run", "tell-me", "ship", "it", "--project", shop.path().string()});
    ASSERT_EQ(0, started.code) << started.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started.out, m, std::regex("\\(([0-9a-f]{10})\\)")));
    id = m[1];
    voro_run::Ran one;
    EXPECT_TRUE(test_support::wait_until([&] {
      one = voro_run::run({"pipeline", "status", id});
      return has(one.out, "Run ready");
    })) << one.out;
    // With the run over, each step left has to be ticked and none open.
    EXPECT_TRUE(has(one.out, "\n  ✓ ")) << one.out;
    EXPECT_FALSE(has(one.out, "○")) << one.out;
    EXPECT_TRUE(has(one.out, "Notified you")) << one.out;
    EXPECT_TRUE(has(one.out, "Claude plan ready")) << one.out;
    // The stop must succeed before the second daemon starts on the same home.
    ASSERT_TRUE(daemon.launcher().stop());
  }
  // A new process knows the run only from what the first one left on disk.
  test_support::LiveDaemon again(VORO_BINARY);
  voro_run::Ran one = voro_run::run({"pipeline", "status", id});
  EXPECT_TRUE(has(one.out, "Run ready")) << one.out << one.err;
}

// The dry run of a rule replays what the project's rules saw.
TEST(RuleDryRunLive, CountsTheSignalsTheRuleWouldHaveFiredOn) {
  test_support::TempHome home;
  test_support::GitRepo shop;
  test_support::LiveDaemon daemon(VORO_BINARY);
  // Two signals, sent before the rule exists, are what the answer must count as "2 times".
  for (int i = 0; i < 2; ++i) {
    voro_run::Ran sent = voro_run::run({"emit", "deploy", "--project", shop.path().string()});
    ASSERT_EQ(0, sent.code) << sent.err;
  }
  // The rule goes along with the request and is not saved to the project. Its limit of 10 an hour
  // is above the two signals, so it cannot lower the count.
  automation::Rule rule;
  rule.id = "tell";
  rule.name = "tell";
  rule.when = automation::Trigger::Emit;
  rule.event = "deploy";
  rule.then = {automation::Action::Notify{}};
  rule.per_hour = 10;
  std::string text;
  // Asked again until both signals count, since the end of `emit` alone does not show that they
  // are on record.
  EXPECT_TRUE(test_support::wait_until([&] {
    Result<std::string> answer = daemon.connection().request<std::string>(
        proto::ClientMsg::SimulateRule{shop.path(), rule}, [](proto::ServerMsg& m) -> std::optional<std::string> {
          if (auto* s = m.get_if<proto::ServerMsg::Simulated>()) return s->text;
          return std::nullopt;
        });
    // An error's text takes the place of the answer, so a failure prints the last thing the daemon
    // said.
    text = answer ? *answer : answer.error().text();
    return has(text, "2 times");
  })) << text;
  EXPECT_TRUE(has(text, "it would have fired: notify me.")) << text;
}

}  // namespace
