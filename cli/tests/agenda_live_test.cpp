// Routines and the task queue through the voro program and a real daemon.
// Requests that only the user may make run on a terminal of their own.
#include <regex>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"

namespace {

// Ends the agents that the routines started in the current home, also when
// a test stops half-way.
struct EndAgents {
  ~EndAgents() { holder::end_orphans(); }
};

TEST(AgendaLive, NewSavesARoutineAndAgendaRunsItNow) {
  test_support::TempHome home;
  test_support::ScopedEnv shell("SHELL", "/bin/sh");
  test_support::LiveDaemon daemon(VORO_BINARY);
  EndAgents end_agents;

  std::string id;
  {
    voro_run::OnTerminal made({"new", "-a", "shell", "--daily", "09:00", "--days", "weekdays", "x"});
    ASSERT_TRUE(made.shows("Runs from the daemon, even with Voro closed.")) << made.screen();
    std::smatch m;
    const std::regex created("Routine ([0-9a-f]{8}) created: weekdays at 09:00 · next .+ at 09:00\\. Runs");
    ASSERT_TRUE(std::regex_search(made.screen(), m, created)) << made.screen();
    id = m[1];
    EXPECT_EQ(0, made.exit_code());
  }
  {
    voro_run::OnTerminal ran({"agenda", "run", id});
    EXPECT_TRUE(ran.shows("Routine " + id + " ran now.")) << ran.screen();
    EXPECT_EQ(0, ran.exit_code());
  }
  std::vector<proto::SessionInfo> sessions = daemon.list();
  ASSERT_EQ(1u, sessions.size());
  voro_run::Ran log = voro_run::run({"log", sessions[0].id.short_id()});
  EXPECT_NE(std::string::npos, log.out.find("Started by the routine “x”, run now")) << log.out;

  voro_run::Ran listed = voro_run::run({"agenda"});
  EXPECT_NE(std::string::npos, listed.out.find(id)) << listed.out;
  EXPECT_NE(std::string::npos, listed.out.find("weekdays at 09:00")) << listed.out;

  voro_run::Ran short_interval = voro_run::run({"new", "-a", "shell", "--every", "14m", "x"});
  EXPECT_EQ(1, short_interval.code);
  EXPECT_EQ("voro: The minimum interval is 15 min.\n", short_interval.err);

  voro_run::OnTerminal removed({"agenda", "rm", id});
  EXPECT_TRUE(removed.shows("Routine " + id + " deleted.")) << removed.screen();
}

TEST(AgendaLive, QueueSaysHowManyWaitAndOnlyTheUserQueues) {
  test_support::TempHome home;
  test_support::ScopedEnv shell("SHELL", "/bin/sh");
  test_support::LiveDaemon daemon(VORO_BINARY);
  EndAgents end_agents;
  // The home is no repository: the task's worktree cannot be made, so it
  // fails at its start and no agent runs.
  {
    voro_run::OnTerminal first({"new", "-a", "shell", "--queue", "--cwd", home.path().string(), "first"});
    EXPECT_TRUE(first.shows("Added to the task queue (1 waiting). The daemon starts each one when a slot is free, "
                            "even with Voro closed."))
        << first.screen();
    EXPECT_EQ(0, first.exit_code());
  }
  test_support::ScopedEnv inside("VORO_SESSION_ID", proto::SessionId::random().text());
  voro_run::OnTerminal refused({"new", "-a", "shell", "--queue", "second"});
  EXPECT_TRUE(refused.shows("voro: Only the user adds tasks to the queue or removes them.")) << refused.screen();
  EXPECT_EQ(1, refused.exit_code());
}

}  // namespace
