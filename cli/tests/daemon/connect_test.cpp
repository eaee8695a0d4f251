// Connect or start: clients that find no daemon, a current one or an
// outdated one, with real daemons started from the built program.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/client.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fake_agent.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using client::Clock;
using proto::ClientKind;
using proto::ServerMsg;

const std::filesystem::path kProgram = VORO_BINARY;

// Ends a daemon that a client started (this process reaps it on its own).
void stop_started(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (auto deadline = Clock::now() + 20s; ::kill(pid, 0) == 0 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(0, ::kill(pid, 0)) << "the started daemon did not end";
}

std::size_t banners(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t at = log.find("] voro daemon "); at != std::string::npos; at = log.find("] voro daemon ", at + 1)) {
    ++n;
  }
  return n;
}

// A listening socket where the daemon's would be, as a stand-in daemon needs.
int listen_at_daemon_socket() {
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, paths::socket_path().c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  EXPECT_EQ(0, ::listen(listener, 8));
  return listener;
}

// A daemon of another protocol: a child process that holds daemon.lock, as
// every daemon does, and answers each connection with a Welcome of
// `version`. It ends at SIGTERM like a daemon would.
class OtherProtocolDaemon {
 public:
  OtherProtocolDaemon(std::uint32_t version, std::uint32_t sessions) {
    int listener = listen_at_daemon_socket();
    const std::string lock_file = paths::daemon_lock().string();
    int go[2];
    EXPECT_EQ(0, ::pipe(go));
    pid_ = ::fork();
    if (pid_ == 0) serve(listener, go[0], lock_file.c_str());
    ::close(go[0]);
    ::close(listener);
    // Its answer names its own process, known only now.
    auto answer = frame::encode_frame(ServerMsg(proto::Welcome{version, static_cast<std::uint32_t>(pid_), 1, sessions}));
    EXPECT_EQ(static_cast<ssize_t>(answer->size()), ::write(go[1], answer->data(), answer->size()));
    ::close(go[1]);
  }
  ~OtherProtocolDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  // Its wait status once it ended within the time; none while it runs.
  std::optional<int> ended(std::chrono::milliseconds wait) {
    for (auto deadline = Clock::now() + wait;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  // The child only makes system calls: its answer was encoded by the parent.
  [[noreturn]] static void serve(int listener, int go, const char* lock_file) {
    int lock = ::open(lock_file, O_WRONLY | O_CREAT, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
    std::uint8_t answer[64];
    ssize_t n = ::read(go, answer, sizeof answer);
    for (;;) {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      std::uint8_t hello[64];
      if (::read(c, hello, sizeof hello) > 0 && ::write(c, answer, static_cast<std::size_t>(n)) != n) ::_exit(1);
      ::close(c);
    }
  }

  pid_t pid_ = -1;
};

TEST(ConnectCurrent, TwoClientsAtOnceStartOneDaemon) {
  test_support::TempHome home;
  std::optional<std::uint32_t> pids[2];
  std::string errors[2];
  std::thread clients[2];
  for (int i = 0; i < 2; ++i) {
    clients[i] = std::thread([&, i] {
      auto c = client::connect_current(ClientKind::Cli, kProgram);
      if (c) {
        pids[i] = c->welcome().pid;
      } else {
        errors[i] = c.error().text();
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(pids[0]) << errors[0];
  ASSERT_TRUE(pids[1]) << errors[1];
  EXPECT_EQ(*pids[0], *pids[1]);
  EXPECT_EQ(1u, banners(home.read("vorod.log"))) << home.read("vorod.log");

  // A later client finds it running and starts nothing.
  auto again = client::connect_current(ClientKind::Cli, kProgram);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*pids[0], again->welcome().pid);
  stop_started(static_cast<pid_t>(*pids[0]));
  EXPECT_EQ(1u, banners(home.read("vorod.log")));
}

TEST(ConnectCurrent, ReplacesADaemonOfAnOlderProtocol) {
  test_support::TempHome home;
  OtherProtocolDaemon old(65, 2);
  auto c = client::connect_current(ClientKind::Cli, kProgram);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(66u, c->welcome().version);
  EXPECT_NE(static_cast<std::uint32_t>(old.pid()), c->welcome().pid);
  std::optional<int> status = old.ended(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  stop_started(static_cast<pid_t>(c->welcome().pid));
}

TEST(ConnectCurrent, KeepsDaemonsItMustNotReplace) {
  struct Case {
    const char* name;
    std::uint32_t version, sessions;
    std::string error;
  };
  const Case cases[] = {
      {"a newer protocol", 67, 0, "the daemon speaks protocol v67 and this client v66"},
      {"a very old protocol that holds sessions", 20, 3, "the daemon speaks protocol v20 and this client v66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempHome home;
    OtherProtocolDaemon other(c.version, c.sessions);
    auto got = client::connect_current_until(ClientKind::Cli, kProgram, Clock::now() + 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
    EXPECT_EQ(client::kVersionMismatch, got.error().code());
    EXPECT_FALSE(other.ended(100ms));
    EXPECT_EQ(0u, banners(home.read("vorod.log")));
  }
}

TEST(ConnectCurrent, ReplacesADaemonOfAnOlderBuild) {
  test_support::TempHome home;
  auto old = test_support::DaemonLauncher::start(kProgram);
  ASSERT_TRUE(old) << old.error().text();
  home.write("daemon.json",
             R"({"pid":)" + std::to_string(old->pid()) + R"(,"semver":"1.0.0","build":"1000098","protocol":66})");

  auto c = client::connect_current(ClientKind::Cli, kProgram);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_NE(static_cast<std::uint32_t>(old->pid()), c->welcome().pid);
  std::optional<int> status = old->wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  stop_started(static_cast<pid_t>(c->welcome().pid));
}

TEST(ConnectCurrent, KeepsADaemonOfThisBuild) {
  test_support::TempHome home;
  auto daemon = test_support::DaemonLauncher::start(kProgram);
  ASSERT_TRUE(daemon) << daemon.error().text();
  auto c = client::connect_current(ClientKind::Cli, kProgram);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(static_cast<std::uint32_t>(daemon->pid()), c->welcome().pid);
}

// The live sessions as the daemon lists them: id and program.
std::map<std::string, std::optional<std::uint32_t>> live_sessions(client::Connection& c) {
  auto list = c.request<std::vector<proto::SessionInfo>>(proto::ClientMsg::ListSessions{}, [](const ServerMsg& m) {
    auto* s = m.get_if<ServerMsg::Sessions>();
    return s ? std::optional(s->sessions) : std::nullopt;
  });
  std::map<std::string, std::optional<std::uint32_t>> out;
  if (list) {
    for (const auto& s : *list) out[s.id.text()] = s.pid;
  }
  return out;
}

TEST(ConnectCurrent, ACommandRightAfterTheDaemonWasKilledStartsTheNextOne) {
  test_support::TempHome home;
  test_support::TempDir project("voro-project");
  // A quick login shell keeps each daemon's start short.
  test_support::ScopedEnv shell("SHELL", "/bin/sh");
  // The daemons and the holders outlive the processes that start them; they
  // come back to this process, which reaps them.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  voro_run::Ran first = voro_run::run({"ls"});
  ASSERT_EQ(0, first.code) << first.err;
  // Two agents print all along.
  std::map<std::string, std::optional<std::uint32_t>> agents;
  {
    auto c = client::Connection::open(ClientKind::Cli);
    ASSERT_TRUE(c) << c.error().text();
    const auto script = test_support::write_fake_agent(project.path());
    for (int i = 0; i < 2; ++i) {
      auto created = c->request<proto::SessionId>(
          proto::ClientMsg::CreateSession{test_support::fake_agent_request(script, project.path())},
          [](const ServerMsg& m) {
            auto* made = m.get_if<ServerMsg::Created>();
            return made ? std::optional(made->id) : std::nullopt;
          });
      ASSERT_TRUE(created) << created.error().text();
    }
    agents = live_sessions(*c);
    ASSERT_EQ(2u, agents.size());
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto c = client::Connection::open(ClientKind::Cli);
    ASSERT_TRUE(c) << c.error().text();
    const auto pid = static_cast<pid_t>(c->welcome().pid);
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    voro_run::Ran ls = voro_run::run({"ls"});
    EXPECT_EQ(0, ls.code) << ls.err;
    ASSERT_EQ(pid, ::waitpid(pid, nullptr, 0));
  }
  auto last = client::Connection::open(ClientKind::Cli);
  ASSERT_TRUE(last) << last.error().text();
  // The same agents, still running, are within reach.
  EXPECT_EQ(agents, live_sessions(*last));
  const auto pid = static_cast<pid_t>(last->welcome().pid);
  last = Error("");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(21u, banners(home.read("vorod.log")));
  holder::end_orphans();
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A daemon that dies with a client's connection in hand: a child process
// that holds daemon.lock, takes one connection, reads the Hello (or, with
// `read_hello` false, leaves it unread, which resets the connection) and is
// killed before it answers. Its socket file stays behind, as a killed
// daemon's does.
pid_t dying_daemon(bool read_hello) {
  int listener = listen_at_daemon_socket();
  const std::string lock_file = paths::daemon_lock().string();
  pid_t pid = ::fork();
  if (pid == 0) {
    int lock = ::open(lock_file.c_str(), O_WRONLY | O_CREAT, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
    int c = ::accept(listener, nullptr, nullptr);
    std::uint8_t hello[64];
    if (c >= 0 && read_hello) (void)!::read(c, hello, sizeof hello);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  ::close(listener);
  return pid;
}

TEST(ConnectCurrent, AConnectionDroppedByADyingDaemonStartsTheNextOne) {
  for (bool read_hello : {true, false}) {
    SCOPED_TRACE(read_hello ? "closed after the hello" : "reset");
    test_support::TempHome home;
    test_support::ScopedEnv shell("SHELL", "/bin/sh");
    pid_t dying = dying_daemon(read_hello);
    auto c = client::connect_current(ClientKind::Cli, kProgram);
    int status = 0;
    ASSERT_EQ(dying, ::waitpid(dying, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(1u, banners(home.read("vorod.log")));
    stop_started(static_cast<pid_t>(c->welcome().pid));
  }
}

}  // namespace
