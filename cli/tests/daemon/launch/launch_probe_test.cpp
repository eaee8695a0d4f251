/*
 * Checks how the launcher finds things out before an agent starts: the chat id in a program's
 * output, and the agents installed on a login PATH. The Cursor tests write a small shell script,
 * run it through the real process runner and compare both the id that comes back and the line
 * logged to stderr; the time limit is tested with a runner that merely reports a timeout. The
 * remaining tests cover the search through the PATH folders and a few rows of the table of kinds.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/launch/launch.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

TEST(LaunchFirstUuid, TakesTheFirstRunThatIsAUuid) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> id;
  };
  // A run of hex digits and hyphens is judged whole. With an "a" in front, the 36 characters
  // become 37 and the UUID inside is not cut out, while quotes and spaces do end a run. In the
  // skipped case the run is 36 long but its last hyphen stands two places late, so the search goes
  // on to the next run.
  const Case cases[] = {
      {"upper case between words", "chat 3F2504E0-4F89-11D3-9A0C-0305E82C3301 ready",
       "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
      {"whole output", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
      {"bounded by other characters", "id=\"3f2504e0-4f89-11d3-9a0c-0305e82c3301\"x",
       "3f2504e0-4f89-11d3-9a0c-0305e82c3301"},
      {"37 characters are not one", "a3f2504e0-4f89-11d3-9a0c-0305e82c3301", std::nullopt},
      {"a run that does not read is skipped", "3f2504e0-4f89-11d3-9a0c03-05e82c3301 0a1b2c3d-1111-4000-8000-000000000001",
       "0a1b2c3d-1111-4000-8000-000000000001"},
      {"bare digits", "3f2504e04f8911d39a0c0305e82c3301", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch::first_uuid(c.output), c.id);
  }
}

class LaunchCursorProbe : public ::testing::Test {
 protected:
  // A stand-in cursor-agent that runs `body` in the probe's folder.
  std::string agent(const std::string& body) {
    // The body becomes a script of its own, so it needs the interpreter line here and the execute
    // bit below before it can be started as a program.
    fs::path p = dir_.write("cursor-agent", "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p.string();
  }

  std::optional<std::string> probe(const std::string& program, std::string* log) {
    // Capture surrounds just the probe and is always collected before returning, because
    // googletest allows one stderr capture at a time and the tests call this repeatedly.
    testing::internal::CaptureStderr();
    std::optional<std::string> id = launch::cursor_chat_id(program, dir_.path(), login_);
    *log = testing::internal::GetCapturedStderr();
    return id;
  }

  TempDir dir_;
  // CHAT_PREFIX exists for the tests alone: a script that can print it proves that this
  // environment reached the process.
  env::LoginEnv login_{{"PATH", "/usr/bin:/bin"}, {"CHAT_PREFIX", "chat"}};
};

TEST_F(LaunchCursorProbe, ReadsTheIdTheProgramPrints) {
  std::string log;
  // Only the login environment reaches it, and it runs in the session's folder.
  std::string program = agent(R"sh([ "$1" = create-chat ] && [ -z "$HOME" ] && [ "$(pwd)" = ")sh" +
                              dir_.path().string() +
                              R"sh(" ] && echo "$CHAT_PREFIX 6F1D2C3B-0000-4000-8000-00000000CAFE")sh");
  EXPECT_EQ(probe(program, &log), "6f1d2c3b-0000-4000-8000-00000000cafe");
  EXPECT_EQ(log, "");
}

TEST_F(LaunchCursorProbe, LogsWhyThereIsNoId) {
  std::string log;
  // The shell prints the two spaces on either side, and the log line is expected without them.
  EXPECT_EQ(probe(agent("echo '  no chat for you  '"), &log), std::nullopt);
  EXPECT_NE(log.find("] cursor-agent create-chat returned no id: no chat for you\n"), std::string::npos) << log;

  // A failing exit without output gives the same message, with nothing after the colon.
  EXPECT_EQ(probe(agent("exit 3"), &log), std::nullopt);
  EXPECT_NE(log.find("] cursor-agent create-chat returned no id: \n"), std::string::npos) << log;

  // Of 300 characters the log keeps 200; the line end directly after the 200th in the expected
  // text is what proves the cut.
  std::string long_line(300, 'x');
  EXPECT_EQ(probe(agent("echo " + long_line), &log), std::nullopt);
  EXPECT_NE(log.find("returned no id: " + std::string(200, 'x') + "\n"), std::string::npos) << log;

  EXPECT_EQ(probe((dir_.path() / "missing").string(), &log), std::nullopt);
  EXPECT_NE(log.find("] cursor-agent create-chat did not start: "), std::string::npos) << log;
}

TEST_F(LaunchCursorProbe, GivesUpAfterTheLimit) {
  // The result carries a readable UUID together with the timeout flag, so the test fails if output
  // from an unfinished run is ever accepted. Nothing really waits ten seconds.
  struct Slow : runner::Runner {
    Result<runner::Finished> run(const runner::Command&) override {
      runner::Finished f;
      f.timed_out = true;
      f.out = "0a1b2c3d-1111-4000-8000-000000000001";
      return f;
    }
  } slow;
  runner::ScopedRunner use(slow);
  std::string log;
  EXPECT_EQ(probe("/usr/bin/cursor-agent", &log), std::nullopt);
  EXPECT_NE(log.find("] cursor-agent create-chat ran past 10 s; the agent starts without being resumable\n"),
            std::string::npos)
      << log;
}

TEST(LaunchInstalledAgents, ListsTheKindsWhoseProgramIsOnThePath) {
  TempDir dir;
  // The files are created in another order than the expected list, which shows that the result
  // does not follow the order of creation.
  for (const char* name : {"grok", "claude", "amp"}) {
    fs::path p = dir.write(fs::path("bin") / name, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  }
  // Written without the execute bit, so Codex must stay out of the list although its file is on
  // the PATH.
  dir.write("bin/codex", "not executable");
  using proto::AgentKind;
  using Kinds = std::vector<AgentKind>;
  env::LoginEnv login{{"PATH", "/nonexistent:" + (dir.path() / "bin").string()}};
  EXPECT_EQ(env::installed_agents(login),
            (Kinds{AgentKind::Claude, AgentKind::Amp, AgentKind::Grok, AgentKind::Shell, AgentKind::Custom}));
  // Shell and Custom need no program of their own, so they remain even with no environment at all.
  EXPECT_EQ(env::installed_agents({}), (Kinds{AgentKind::Shell, AgentKind::Custom}));
  // An empty PATH names no folder, not the working folder.
  fs::path before = fs::current_path();
  // This folder holds three runnable agents, so reading the empty PATH as the working folder would
  // list them. The working folder belongs to the whole process and is put back afterwards.
  fs::current_path(dir.path() / "bin");
  EXPECT_EQ(env::installed_agents({{"PATH", ""}}), (Kinds{AgentKind::Shell, AgentKind::Custom}));
  fs::current_path(before);
}

TEST(LaunchKinds, TableRows) {
  using proto::AgentKind;
  EXPECT_EQ(launch::kind_row(AgentKind::Cursor).program, "cursor-agent");
  EXPECT_EQ(launch::kind_row(AgentKind::Codex).hooks, launch::HookStyle::Codex);
  EXPECT_TRUE(launch::kind_row(AgentKind::Grok).resumable);
  EXPECT_FALSE(launch::kind_row(AgentKind::Muse).resumable);
  EXPECT_EQ(launch::kind_row(AgentKind::Shell).program, "");
}

}  // namespace
