// Sessions that survive: a fake agent started through a real daemon, with
// real terminal holders, followed across daemon stops, crashes and deaths.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/procs/procfs.h"
#include "core/client.h"
#include "core/proto/activity.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::DaemonLauncher;

using test_support::become_terminal_user;
using test_support::wait_until;


// A killed process stays in the process table as a zombie until its parent collects it, so state Z
// counts as dead. The fields start with the state.
bool process_alive(int pid) {
  auto fields = procs::stat_fields(pid);
  return fields && !fields->empty() && (*fields)[0] != "Z";
}

// Gives 0 when the process is gone, so it has to be asked while the process still runs. Field 4 is
// the parent's pid in the numbering of /proc's stat file.
int parent_of(int pid) {
  auto fields = procs::stat_fields(pid);
  return fields ? static_cast<int>(procs::stat_field(*fields, 4).value_or(0)) : 0;
}

// One daemon of the test's home and a connection to it.
// Programs start through the user's login shell, which a busy machine (or a
// heavy login profile) can make slow; a wait still ends as soon as it holds.
using test_support::kPatience;

class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY) {}

  // Hides the inherited method to give each check of the screen the same long patience.
  bool screen_shows(const proto::SessionId& id, const std::string& text) {
    return LiveDaemon::screen_shows(id, text, kPatience);
  }

  std::vector<proto::ActivityEntry> history(const proto::SessionId& id) {
    // The lambda picks out the History message and gives nothing for other kinds. A failed request
    // becomes an empty list, which the tests rule out before they look at the first or last entry.
    auto got = connection().request<std::vector<proto::ActivityEntry>>(ClientMsg::History{id}, [](const ServerMsg& m) {
      auto* h = m.get_if<ServerMsg::History>();
      return h ? std::optional(h->entries) : std::nullopt;
    });
    return got ? *got : std::vector<proto::ActivityEntry>{};
  }

  void send(const proto::ClientMsg& msg) { ASSERT_TRUE(connection().send(msg)); }

  bool status_becomes(const proto::SessionId& id, proto::Status status) {
    return wait_until(
        [&] {
          // Asked anew on each try; a session without info counts as not there yet.
          auto i = info(id);
          return i && i->status == status;
        },
        kPatience);
  }
};

// Gives each test a temporary home and a project folder with the fake agent's script. A test may
// run several daemons one after another on that home, which is how a session is followed from one
// to the next.
class SessionLife : public ::testing::Test {
 protected:
  void SetUp() override {
    become_terminal_user();
    script_ = test_support::write_fake_agent(project_.path());
  }
  // Agents still running in this home's holders end with the test.
  void TearDown() override { holder::end_orphans(); }

  proto::CreateRequest request() const { return test_support::fake_agent_request(script_, project_.path()); }

  // The pid is the agent's own; the process that holds its terminal is the parent of it.
  struct Agent {
    proto::SessionId id;
    int pid = 0;
  };
  // Starts the fake agent and waits until its screen shows `shown`.
  Agent start_agent(Daemon& daemon, const std::string& shown = test_support::kFakeBanner) {
    auto created = daemon.create(request());
    // Failures are thrown, since a function that returns a value cannot use the fatal assertions;
    // gtest reports the exception as a failed test.
    if (!created) throw std::runtime_error(created.error().text());
    if (!daemon.screen_shows(*created, shown)) {
      throw std::runtime_error("the screen never showed " + shown + ":\n" + daemon.capture(*created));
    }
    auto info = daemon.info(*created);
    if (!info || !info->pid) throw std::runtime_error("the agent has no process");
    return {*created, static_cast<int>(*info->pid)};
  }

  // Read from a file in the project folder and not from the screen, so progress can be followed
  // while no daemon runs. Empty text counts as 0.
  int ticks_written() const {
    std::string text = project_.read("ticks");
    return text.empty() ? 0 : std::atoi(text.c_str());
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  std::filesystem::path script_;
};

TEST_F(SessionLife, StartsShowsItsBannerEchoesInputAndEndsWithItsExitCode) {
  Daemon daemon;
  const proto::SessionId id = start_agent(daemon).id;
  auto info = daemon.info(id);
  EXPECT_EQ("Fake agent", info->title.value_or(""));

  daemon.type(id, "hello there");
  EXPECT_TRUE(daemon.screen_shows(id, "echo: hello there")) << daemon.capture(id);

  daemon.type(id, "quit 3");
  ASSERT_TRUE(daemon.status_becomes(id, proto::Status::Exited));
  info = daemon.info(id);
  EXPECT_EQ(std::optional<std::int32_t>(3), info->exit_code);
  EXPECT_FALSE(info->pid);
  EXPECT_TRUE(info->unread);
  auto history = daemon.history(id);
  ASSERT_FALSE(history.empty());
  // Entries run from oldest to newest: the start comes first and the exit last.
  EXPECT_TRUE(history.front().kind.is<proto::ActivityKind::Started>());
  auto* exited = history.back().kind.get_if<proto::ActivityKind::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(std::optional<std::int32_t>(3), exited->code);
}

TEST_F(SessionLife, TheAgentOutlivesTheDaemonAndTheNextOneTakesItBack) {
  proto::SessionId id;
  std::uint32_t pid = 0;
  int seen = 0;
  {
    Daemon daemon;
    Agent agent = start_agent(daemon, "tick 1");
    id = agent.id;
    pid = static_cast<std::uint32_t>(agent.pid);
    // The last tick this daemon has shown; what the agent prints after it has to come back through
    // the next daemon.
    seen = test_support::last_tick(daemon.capture(id));
    auto stopped = daemon.launcher().stop();  // SIGTERM: the agents keep running
    ASSERT_TRUE(stopped && *stopped == 0);
  }
  ASSERT_TRUE(process_alive(static_cast<int>(pid)));
  // Ticks printed while no daemon reads the terminal.
  ASSERT_TRUE(wait_until([&] { return ticks_written() >= seen + 2; }));

  {
    Daemon daemon;
    auto info = daemon.info(id);
    ASSERT_TRUE(info);
    // The same pid proves that the running agent was taken back and not started again.
    EXPECT_EQ(std::optional(pid), info->pid);
    EXPECT_NE(proto::Status::Lost, info->status);
    EXPECT_NE(std::string::npos, daemon.launcher().log().find("1 sessions restored from disk, 1 with the agent alive"));
    // The screen saved at the stop, then what the agent printed meanwhile.
    std::string missed = "tick " + std::to_string(seen + 1) + "\n";
    EXPECT_TRUE(daemon.screen_shows(id, test_support::kFakeBanner));
    EXPECT_TRUE(daemon.screen_shows(id, missed)) << daemon.capture(id);
    daemon.type(id, "still there?");
    EXPECT_TRUE(daemon.screen_shows(id, "echo: still there?"));

    // Unlike the SIGTERM above, this gives the daemon no chance to save anything before it ends.
    daemon.launcher().signal(SIGKILL);
    // The old daemon must be gone before the next one starts on the same home.
    ASSERT_TRUE(daemon.launcher().wait_exit());
  }
  ASSERT_TRUE(process_alive(static_cast<int>(pid)));

  Daemon daemon;
  auto info = daemon.info(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(std::optional(pid), info->pid);
  daemon.type(id, "after the crash");
  EXPECT_TRUE(daemon.screen_shows(id, "echo: after the crash")) << daemon.capture(id);
  daemon.type(id, "quit 0");
  EXPECT_TRUE(daemon.status_becomes(id, proto::Status::Exited));
}

TEST_F(SessionLife, AnAgentThatEndsWhileNoDaemonRunsComesBackExitedWithItsLastOutput) {
  proto::SessionId id;
  std::uint32_t pid = 0;
  {
    Daemon daemon;
    Agent agent = start_agent(daemon, "tick 1");
    id = agent.id;
    pid = static_cast<std::uint32_t>(agent.pid);
    ASSERT_TRUE(daemon.launcher().stop());
  }
  // Output no daemon read, then the end.
  ASSERT_TRUE(wait_until([&] { return ticks_written() >= 3; }));
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  // The exit record appears with no daemon running. Waiting for it makes sure that the next daemon
  // finds it when it starts.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(home_.path() / "sessions" / id.text() / "exit.json"); }));

  Daemon daemon;
  auto info = daemon.info(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(proto::Status::Exited, info->status);
  // An end by signal is given as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(std::optional<std::int32_t>(128 + SIGKILL), info->exit_code);
  EXPECT_FALSE(info->pid);
  // Tick 3 was waited for after the daemon had stopped, so it can only be on the screen if the
  // unread output was kept.
  EXPECT_GE(test_support::last_tick(daemon.capture(id)), 3) << daemon.capture(id);
  // The file must be gone once the next daemon has restored the session.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "sessions" / id.text() / "tail.bin"));
  auto history = daemon.history(id);
  ASSERT_FALSE(history.empty());
  auto* exited = history.back().kind.get_if<proto::ActivityKind::Exited>();
  ASSERT_TRUE(exited);
  EXPECT_EQ(std::optional<std::int32_t>(128 + SIGKILL), exited->code);
}

TEST_F(SessionLife, ASessionWhoseHolderDiesIsLost) {
  Daemon daemon;
  const auto [id, pid] = start_agent(daemon);
  const int holder = parent_of(pid);
  // Guards the kill below: pid 0 would signal the test's own process group, and pid 1 is the init
  // process.
  ASSERT_GT(holder, 1);
  ::kill(holder, SIGKILL);

  ASSERT_TRUE(daemon.status_becomes(id, proto::Status::Lost));
  EXPECT_FALSE(daemon.info(id)->pid);
  // Only the holder was killed, so the agent's end has to follow from that.
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }));
  auto history = daemon.history(id);
  ASSERT_FALSE(history.empty());
  auto* note = history.back().kind.get_if<proto::ActivityKind::Note>();
  ASSERT_TRUE(note);
  EXPECT_EQ("The process holding the terminal died and the agent was ended", note->text);
}

TEST_F(SessionLife, AHolderGoneWithoutAnExitRecordMakesTheSessionLostAtTheNextStart) {
  proto::SessionId id;
  {
    Daemon daemon;
    Agent agent = start_agent(daemon);
    id = agent.id;
    const int pid = agent.pid;
    // Looked up before anything is killed, because a process that is gone has no parent to report.
    const int holder = parent_of(pid);
    // With the daemon stopped first, nobody sees the two deaths. The holder is killed before the
    // agent, so it cannot record the agent's exit.
    ASSERT_TRUE(daemon.launcher().stop());
    ::kill(holder, SIGKILL);
    ::kill(-pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !process_alive(holder); }));
  }
  Daemon daemon;
  auto info = daemon.info(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(proto::Status::Lost, info->status);
  // Nothing recorded how the run ended, so no code may be made up.
  EXPECT_FALSE(info->exit_code);
}

TEST_F(SessionLife, StoppingTheAgentsEndsThemAndTheDaemon) {
  Daemon daemon;
  const auto [id, pid] = start_agent(daemon);

  daemon.send(ClientMsg::Shutdown{true});
  auto status = daemon.launcher().wait_exit();
  ASSERT_TRUE(status);
  // The daemon must leave by itself with code 0; an end by signal would fail the first half.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }));
  // The `stopping` entry in the session's folder may not outlast the shutdown.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "sessions" / id.text() / "stopping"));
  // Ended by the daemon: no exit code of its own.
  EXPECT_NE(std::string::npos, daemon.launcher().log().find("session " + id.short_id() + " ended with None"));
}

TEST_F(SessionLife, KillEndsTheRunAndRestartStartsAFreshOneInTheSameSession) {
  Daemon daemon;
  const auto [id, first] = start_agent(daemon);
  // Kept as an optional of the same type as the pid in the session's info, so the wait below can
  // compare the two directly.
  const auto first_pid = std::optional(static_cast<std::uint32_t>(first));

  daemon.send(ClientMsg::Kill{id});
  ASSERT_TRUE(daemon.status_becomes(id, proto::Status::Exited));
  // A run ended on request has no exit code, whereas the agent killed from outside in an earlier
  // test gets 137.
  EXPECT_FALSE(daemon.info(id)->exit_code);

  daemon.send(ClientMsg::Restart{id});
  // The session keeps its id, so only a pid that is present and different shows that the new run
  // has begun.
  ASSERT_TRUE(wait_until([&] {
    auto i = daemon.info(id);
    return i && i->pid && i->pid != first_pid;
  }));
  EXPECT_TRUE(daemon.screen_shows(id, "restarted at"));
  daemon.type(id, "second run");
  EXPECT_TRUE(daemon.screen_shows(id, "echo: second run"));
}

}  // namespace
