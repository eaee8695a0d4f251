// voro status and voro stop against real daemons, a stand-in of another
// protocol, and no daemon at all.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon_status.h"
#include "cli/daemon_stop.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using proto::Status;

// The pid that daemon.json names, or 0.
pid_t recorded_daemon_pid() {
  // A missing file reads as empty text and gives 0. The key with its quotes and colon is 6
  // characters, so for "pid":4242 the number is read from the 4.
  std::ifstream in(paths::daemon_info_path());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto at = text.find("\"pid\":");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + at + 6));
}

// Ends whatever daemon the test started through the program, even when the
// test fails half-way.
struct StartedDaemonGuard {
  // Declare it after the TempHome: locals are destroyed in reverse order, so daemon.json can still
  // be read here. The pid > 0 test matters because kill with 0 would signal the test's own process
  // group.
  ~StartedDaemonGuard() {
    if (pid_t pid = recorded_daemon_pid(); pid > 0 && cli::process_running(pid)) ::kill(pid, SIGKILL);
  }
};

TEST(DaemonCommands, StatusLsStatusStopOnAFreshHome) {
  test_support::TempHome home;
  StartedDaemonGuard guard;

  // The order of commands is the test: status leaves the daemon stopped, ls starts one, the second
  // status describes it, and stop ends it.
  voro_run::Ran before = voro_run::run({"status"});
  EXPECT_EQ(0, before.code);
  EXPECT_EQ("daemon stopped (the daemon is not running: " + paths::socket_path().string() +
                ": No such file or directory)\n",
            before.out);

  voro_run::Ran ls = voro_run::run({"ls"});
  ASSERT_EQ(0, ls.code) << ls.err;
  EXPECT_EQ("No agents. Start one with: voro new \"your task\"\n", ls.out);

  voro_run::Ran status = voro_run::run({"status"});
  EXPECT_EQ(0, status.code) << status.err;
  // Read after ls, which started the daemon; the same pid must then appear in the status line and
  // be gone after the stop.
  const pid_t pid = recorded_daemon_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0u, status.out.find("daemon pid " + std::to_string(pid) + " · up ")) << status.out;
  EXPECT_NE(std::string::npos,
            status.out.find(" · 0 sessions (0 alive) · " + paths::tildify(paths::socket_path()) + "\n"))
      << status.out;

  // The daemon stops only for the user, who sits at a terminal.
  voro_run::OnTerminal stop({"stop"});
  // A terminal turns the newline into "\r\n", unlike the output captured by run().
  EXPECT_TRUE(stop.shows("daemon stopped\r\n")) << stop.screen();
  EXPECT_EQ(0, stop.exit_code());
  EXPECT_FALSE(cli::process_running(pid));

  // Runs without a terminal: with no daemon there is nothing to refuse, and stopping twice is not
  // an error.
  voro_run::Ran again = voro_run::run({"stop"});
  EXPECT_EQ(0, again.code);
  EXPECT_EQ("the daemon is already stopped\n", again.out);
  EXPECT_FALSE(std::filesystem::exists(paths::socket_path()));
}

TEST(DaemonCommands, StopEndsADaemonStartedElsewhere) {
  test_support::TempHome home;
  // This daemon was started by the launcher and not by a voro command, so stop has to find it
  // through the home alone.
  auto daemon = test_support::DaemonLauncher::start(VORO_BINARY);
  ASSERT_TRUE(daemon) << daemon.error().text();
  voro_run::OnTerminal stop({"stop"});
  EXPECT_TRUE(stop.shows("daemon stopped\r\n")) << stop.screen();
  EXPECT_EQ(0, stop.exit_code());
  EXPECT_TRUE(daemon->wait_exit(1s));
}

TEST(DaemonCommands, ARefusalToStopIsReportedAtOnce) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::Shutdown>({proto::ServerMsg::Error{"Only the user shuts down the daemon or all agents."}});
  const auto start = std::chrono::steady_clock::now();
  ::Status got = cli::stop_daemon(true);
  ASSERT_FALSE(got);
  EXPECT_EQ("Only the user shuts down the daemon or all agents.", got.error().text());
  // Well under the 10 s that stop allows a daemon to leave, so the refusal itself ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(DaemonCommands, StatusAndStopNeverStartADaemon) {
  test_support::TempHome home;
  // Unlike ls, neither command may bring up a daemon; both still exit with 0.
  for (const char* command : {"status", "stop"}) {
    voro_run::Ran ran = voro_run::run({command});
    EXPECT_EQ(0, ran.code) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(paths::socket_path()));
  EXPECT_EQ(0, recorded_daemon_pid());
}

TEST(DaemonCommands, StopRefusesToEndLiveAgentsUnasked) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // Working and NeedsInput count as live and Lost does not, hence 2 of the 3 in the message.
  daemon.sessions({test_support::session_record("10000000-0000-4000-8000-000000000001", "a", Status::Working),
                   test_support::session_record("20000000-0000-4000-8000-000000000002", "b", Status::NeedsInput),
                   test_support::session_record("30000000-0000-4000-8000-000000000003", "c", Status::Lost)});
  ::Status got = cli::stop_daemon(false);
  ASSERT_FALSE(got);
  EXPECT_EQ("2 live agent(s) would be ended; use --force", got.error().text());
  // The refusal comes before anything is sent: the daemon must not have seen a Shutdown at all.
  EXPECT_TRUE(daemon.requests_of<proto::ClientMsg::Shutdown>().empty());
}

TEST(DaemonCommands, ADaemonThatStaysIsNotReportedStopped) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;  // takes Shutdown and stays: it is this very process
  auto start = std::chrono::steady_clock::now();
  ::Status got = cli::stop_daemon(true);
  ASSERT_FALSE(got);
  EXPECT_EQ("the daemon (pid " + std::to_string(::getpid()) + ") is still running after 10 s", got.error().text());
  EXPECT_GE(std::chrono::steady_clock::now() - start, cli::kStopWait);
  auto asked = daemon.requests_of<proto::ClientMsg::Shutdown>();
  // Shutdown is sent once and not repeated during the wait, and forcing passes on the wish to end
  // the agents.
  ASSERT_EQ(1u, asked.size());
  EXPECT_TRUE(asked[0].stop_agents);
}

TEST(DaemonCommands, AnotherProtocolIsReportedAndNotStoppedUnforced) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon({}, proto::Welcome{65, 4242, 1, 3});
  testing::internal::CaptureStdout();
  // Another protocol is a state to report and not a failure, so status still succeeds.
  ASSERT_TRUE(cli::status());
  EXPECT_EQ("daemon pid 4242 is another version (protocol v65, 3 sessions); `voro stop --force` ends it along with "
            "the agents\n",
            testing::internal::GetCapturedStdout());
  ::Status got = cli::stop_daemon(false);
  ASSERT_FALSE(got);
  EXPECT_EQ("the running daemon (pid 4242) is another Voro version; use --force to end it along with the agents",
            got.error().text());
}

TEST(DaemonCommands, AgentsWithoutADaemonNeedForce) {
  test_support::TempHome home;
  std::filesystem::create_directories(paths::pty_dir());
  // No daemon runs here. A file ending in .sock in the pty directory is enough to count as a live
  // agent, even a plain empty one.
  std::ofstream(paths::pty_dir() / "3f2a0000.sock") << "";
  ::Status got = cli::stop_daemon(false);
  ASSERT_FALSE(got);
  EXPECT_EQ("there are live agents without a daemon; use --force to end them", got.error().text());
}

TEST(StatusLine, CountsTheLiveSessionsAndTheUptime) {
  struct Case {
    std::uint64_t started_at;
    std::uint64_t now;
    std::string want;
  };
  std::vector<proto::SessionInfo> seven;
  // Working, Idle and Starting are alive; the two Exited and two Lost are not, which gives 7
  // sessions with 3 alive.
  const Status states[] = {Status::Working, Status::Idle, Status::Starting, Status::Exited,
                           Status::Lost,    Status::Exited, Status::Lost};
  for (Status s : states) seven.push_back(test_support::session_record("", "x", s));
  // Times are in milliseconds: 7'500'000 is 7500 s, or 2h 05m. In the second case the clock reads
  // earlier than the start, and the uptime must be 0s instead of the huge value an unsigned
  // subtraction would wrap to.
  const Case cases[] = {
      {1'000, 1'000 + 7'500'000, "daemon pid 77 · up 2h 05m · 7 sessions (3 alive) · ~/.voro/vorod.sock\n"},
      {5'000, 1'000, "daemon pid 77 · up 0s · 7 sessions (3 alive) · ~/.voro/vorod.sock\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, cli::status_line(proto::Welcome{66, 77, c.started_at, 7}, seven, c.now, "~/.voro/vorod.sock"));
  }
}

}  // namespace
