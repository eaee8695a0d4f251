// The daemon end to end: a real `voro daemon` in a temporary home, reached
// over its real socket.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/raw_client.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/runner.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_daemon::RawClient;
using test_support::DaemonLauncher;

DaemonLauncher start_daemon() {
  auto daemon = DaemonLauncher::start(VORO_BINARY);
  if (!daemon) throw std::runtime_error(daemon.error().text());
  return std::move(*daemon);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

proto::SessionInfo saved_session(std::uint64_t created_at) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.cwd = "/work/app";
  info.project = "/work/app";
  info.status = proto::Status::Idle;
  info.created_at = created_at;
  return info;
}

void write_state(const test_support::TempHome& home, const std::vector<proto::SessionInfo>& sessions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) {
    nlohmann::ordered_json one;
    ASSERT_TRUE(proto::to_json(s, one));
    list.push_back(one);
  }
  home.write("state.json", nlohmann::ordered_json{{"sessions", list}, {"version", 1}}.dump(2));
}

std::vector<std::string> saved_ids(const test_support::TempHome& home) {
  nlohmann::json state = nlohmann::json::parse(home.read("state.json"));
  std::vector<std::string> ids;
  for (const auto& s : state["sessions"]) ids.push_back(s["id"]);
  return ids;
}

// Pings and expects the Pong as the very next message.
void expect_pong(RawClient& c) {
  c.send(ClientMsg::Ping{});
  auto pong = c.read();
  ASSERT_TRUE(pong);
  EXPECT_TRUE(pong->is<ServerMsg::Pong>()) << proto::debug_text(*pong);
}

TEST(Daemon, StartsWithItsBannerAPrivateSocketAndDaemonJson) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();

  const std::string first = lines(daemon.log()).front();
  const std::regex banner(R"(\[\d+\.\d{3}\] voro daemon 1\.0\.0 \(pid (\d+)\) at (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, banner)) << first;
  EXPECT_EQ(std::to_string(daemon.pid()), m[1].str());
  EXPECT_EQ((home.path() / "vorod.sock").string(), m[2].str());

  struct stat st;
  ASSERT_EQ(0, ::stat(daemon.socket().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  nlohmann::json info = nlohmann::json::parse(home.read("daemon.json"));
  EXPECT_EQ(daemon.pid(), info["pid"].get<int>());
  EXPECT_EQ("1.0.0", info["semver"]);
  EXPECT_EQ("1000099", info["build"]);  // a string, not a number
  EXPECT_EQ(66, info["protocol"]);
}

TEST(Daemon, AnswersTheHelloBytesWithWelcomeAndPingWithPong) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  ASSERT_TRUE(c.connected());

  c.write_bytes({0x00, 0x00, 0x00, 0x03, 0x00, 0x42, 0x01});
  auto welcome = c.read();
  ASSERT_TRUE(welcome && welcome->is<ServerMsg::Welcome>());
  EXPECT_EQ(66u, welcome->get_if<ServerMsg::Welcome>()->version);
  EXPECT_EQ(static_cast<std::uint32_t>(daemon.pid()), welcome->get_if<ServerMsg::Welcome>()->pid);
  EXPECT_EQ(0u, welcome->get_if<ServerMsg::Welcome>()->sessions);
  auto plugins = c.read();  // every connection but a hook's learns the installed extensions
  ASSERT_TRUE(plugins && plugins->is<ServerMsg::Plugins>());

  expect_pong(c);
}

// A hook writes its Hello, event and Ping at once and gets its answers
// together; what the client sends after them is answered as usual.
TEST(Daemon, AnswersRequestsWrittenWithTheHello) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  ASSERT_TRUE(c.connected());
  auto hello = frame::encode_frame(ClientMsg(proto::Hello{66, proto::ClientKind::Hook}));
  auto ping = frame::encode_frame(ClientMsg(ClientMsg::Ping{}));
  ASSERT_TRUE(hello && ping);
  std::vector<std::uint8_t> first = *hello;
  // More requests than are ever held back, so that the rest goes out as usual.
  for (int i = 0; i < 12; ++i) first.insert(first.end(), ping->begin(), ping->end());
  c.write_bytes(first);

  auto welcome = c.read();
  ASSERT_TRUE(welcome && welcome->is<ServerMsg::Welcome>());
  for (int i = 0; i < 12; ++i) {
    auto pong = c.read();
    ASSERT_TRUE(pong && pong->is<ServerMsg::Pong>()) << "answer " << i;
  }
  expect_pong(c);
}

TEST(Daemon, EndsConnectionsThatDoNotShakeHands) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  {
    SCOPED_TRACE("a first message other than Hello");
    RawClient c(daemon.socket());
    c.send(ClientMsg::Ping{});
    auto answer = c.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(ServerMsg(ServerMsg::Error{"handshake ausente"}), *answer);
    EXPECT_FALSE(c.read());
  }
  {
    SCOPED_TRACE("a Hello of an older protocol");
    RawClient c(daemon.socket());
    c.send(ClientMsg(proto::Hello{65, proto::ClientKind::Cli}));
    auto answer = c.read();
    ASSERT_TRUE(answer && answer->is<ServerMsg::Welcome>());
    EXPECT_EQ(66u, answer->get_if<ServerMsg::Welcome>()->version);
    EXPECT_FALSE(c.read());
  }
}

TEST(Daemon, AnswersBadFramesAndEndsOnlyAfterAnOversizedOne) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  ASSERT_TRUE(c.greet());

  c.write_bytes({0, 0, 0, 0});  // an empty payload decodes as nothing
  auto invalid = c.read();
  ASSERT_TRUE(invalid && invalid->is<ServerMsg::Error>());
  EXPECT_EQ(0u, invalid->get_if<ServerMsg::Error>()->message.rfind("invalid message (protocol v66): ", 0));
  expect_pong(c);

  c.write_bytes({0x10, 0x00, 0x00, 0x01});
  auto too_large = c.read();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(ServerMsg(ServerMsg::Error{"invalid message (protocol v66): frame too large: 268435457"}), *too_large);
  EXPECT_FALSE(c.read());
}

// A client that writes far more requests than the sockets hold before it
// reads a single answer: the daemon must go on reading while its answers wait
// for the client, or both sides would wait on each other for good.
TEST(Daemon, KeepsReadingWhileItsAnswersWaitForTheClient) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  ASSERT_TRUE(c.greet());
  timeval tv{20, 0};
  ASSERT_EQ(0, ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv));

  constexpr std::size_t kRequests = 200000;
  auto ping = frame::encode_frame(ClientMsg(ClientMsg::Ping{}));
  auto pong = frame::encode_frame(ServerMsg(ServerMsg::Pong{}));
  ASSERT_TRUE(ping && pong);
  std::vector<std::uint8_t> requests;
  for (std::size_t i = 0; i < kRequests; ++i) requests.insert(requests.end(), ping->begin(), ping->end());
  c.write_bytes(requests);

  std::vector<std::uint8_t> answers(kRequests * pong->size());
  for (std::size_t got = 0; got < answers.size();) {
    ssize_t n = ::read(c.fd(), answers.data() + got, answers.size() - got);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "after " << got << " bytes: " << std::strerror(errno);
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(std::equal(pong->begin(), pong->end(), answers.begin() + i * pong->size())) << "answer " << i;
  }
  expect_pong(c);
}

TEST(Daemon, ListsTheSavedSessionsOldestFirst) {
  test_support::TempHome home;
  proto::SessionInfo newer = saved_session(2000), older = saved_session(1000);
  write_state(home, {newer, older});
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  auto welcome = c.greet();
  ASSERT_TRUE(welcome && welcome->is<ServerMsg::Welcome>());
  EXPECT_EQ(2u, welcome->get_if<ServerMsg::Welcome>()->sessions);

  c.send(ClientMsg::ListSessions{});
  auto list = c.read();
  ASSERT_TRUE(list && list->is<ServerMsg::Sessions>());
  const auto& got = list->get_if<ServerMsg::Sessions>()->sessions;
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(older.id, got[0].id);
  EXPECT_EQ(newer.id, got[1].id);
  EXPECT_EQ(1000u, got[0].created_at);
  EXPECT_EQ(older.cwd, got[0].cwd);
  c.send(ClientMsg::Ping{});
  auto pong = c.read();  // the list's frame ended where its length said
  ASSERT_TRUE(pong && pong->is<ServerMsg::Pong>());

  c.send(ClientMsg::History{older.id});
  auto history = c.read();
  ASSERT_TRUE(history && history->is<ServerMsg::History>());
  EXPECT_EQ(older.id, history->get_if<ServerMsg::History>()->id);

  const proto::SessionId unknown = proto::SessionId::random();
  c.send(ClientMsg::History{unknown});
  auto missing = c.read();
  ASSERT_TRUE(missing);
  EXPECT_EQ(ServerMsg(ServerMsg::Error{"Session " + unknown.short_id() + " does not exist"}), *missing);
}

TEST(Daemon, AnswersRequestsOfUnbuiltFeaturesAndSaysNothingToSilentOnes) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  RawClient c(daemon.socket());
  ASSERT_TRUE(c.greet());

  // The agent CLIs are always listed, eight of them, installed or not.
  c.send(ClientMsg::ListClis{});
  auto answer = c.read();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->is<ServerMsg::Clis>());
  EXPECT_EQ(8u, answer->get_if<ServerMsg::Clis>()->clis.size());

  c.send(ClientMsg::ListPipelineRuns{});
  auto runs = c.read();
  ASSERT_TRUE(runs);
  EXPECT_EQ(ServerMsg(ServerMsg::PipelineRuns{}), *runs);

  // A search over no sessions finds nothing, and says so.
  c.send(ClientMsg::Search{"anything"});
  auto found = c.read();
  ASSERT_TRUE(found);
  EXPECT_EQ(ServerMsg(ServerMsg::SearchResults{"anything", {}}), *found);

  // Detach gets no answer at all: the next thing read is the Pong.
  c.send(ClientMsg::Detach{proto::SessionId::random()});
  expect_pong(c);
}

TEST(Daemon, ASecondDaemonForTheSameHomeFailsAndLeavesTheFirstAlone) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();

  // It waits 15 s for the lock first. runner::run drops standard error, so
  // a shell hands it over with the exit status.
  auto second = runner::run({.program = "/bin/sh",
                             .args = {"-c", std::string("'") + VORO_BINARY + "' daemon 2>&1; echo \"status $?\""},
                             .timeout = 60s});
  ASSERT_TRUE(second);
  EXPECT_EQ("voro: a daemon is already running for " + home.path().string() + "\nstatus 1\n", second->out);

  RawClient c(daemon.socket());
  ASSERT_TRUE(c.greet());
  expect_pong(c);
}

TEST(Daemon, IgnoresSighupAndOnSigtermSavesRemovesItsSocketAndExits) {
  test_support::TempHome home;
  proto::SessionInfo session = saved_session(1000);
  write_state(home, {session});
  DaemonLauncher daemon = start_daemon();

  RawClient c(daemon.socket());
  ASSERT_TRUE(c.greet());  // answered from the accept loop: the signals are set up
  daemon.signal(SIGHUP);
  expect_pong(c);

  std::filesystem::remove(home.path() / "state.json");
  auto code = daemon.stop();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(0, *code);
  EXPECT_NE(std::string::npos, daemon.log().find("] exiting; the agents keep running\n"));
  EXPECT_FALSE(std::filesystem::exists(daemon.socket()));
  EXPECT_EQ(std::vector<std::string>{session.id.text()}, saved_ids(home));
}

// Runs a client in a child process whose process tree shows who it is: a
// terminal of the user (its own pseudo-terminal), or a stranger (a process of
// its own session below init, with no terminal anywhere above it). The child
// writes `request` after a Hello and hands back everything the daemon sent.
enum class Who { Terminal, Stranger };

std::vector<std::uint8_t> exchange_as(Who who, const std::filesystem::path& socket, const ClientMsg& request) {
  auto hello = frame::encode_frame(ClientMsg(proto::Hello{66, proto::ClientKind::Cli}));
  auto body = frame::encode_frame(request);
  int pipe_fds[2];
  EXPECT_EQ(0, ::pipe(pipe_fds));
  // The child only makes system calls: what it sends was encoded here. It
  // waits for the Welcome before the request, as every client does.
  auto talk = [&] {
    auto fd = client::Connection::connect_at(socket);
    if (!fd || !frame::write_all(fd->get(), *hello)) ::_exit(1);
    std::uint8_t buf[4096];
    std::size_t got = 0, want = 4;
    while (got < want) {
      ssize_t n = ::read(fd->get(), buf + got, want - got);
      if (n <= 0) ::_exit(1);
      got += static_cast<std::size_t>(n);
      if (got == 4) want = 4 + ((std::size_t{buf[2]} << 8) | buf[3]);
    }
    if (::write(pipe_fds[1], buf, got) != static_cast<ssize_t>(got)) ::_exit(1);
    if (!frame::write_all(fd->get(), *body)) ::_exit(1);
    ::shutdown(fd->get(), SHUT_WR);
    ssize_t n;
    while ((n = ::read(fd->get(), buf, sizeof buf)) > 0) {
      if (::write(pipe_fds[1], buf, static_cast<std::size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(0);
  };
  pid_t pid;
  int master = -1;
  if (who == Who::Terminal) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) talk();
  } else {
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const pid_t middle = ::getpid();
      if (::fork() == 0) {
        // Only once orphaned does nothing above it have a terminal.
        while (::getppid() == middle) ::usleep(1000);
        talk();
      }
      ::_exit(0);
    }
  }
  ::close(pipe_fds[1]);
  ::waitpid(pid, nullptr, 0);
  // The terminal stays open until its session leader is done: closing it
  // would hang the child up.
  if (master >= 0) ::close(master);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(pipe_fds[0]);
  return out;
}

// The messages in a byte stream of frames.
std::vector<ServerMsg> messages(const std::vector<std::uint8_t>& bytes) {
  std::vector<ServerMsg> out;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    std::size_t n = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                    (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    auto msg = wire::decode<ServerMsg>(std::span(bytes).subspan(at + 4, n));
    if (msg) out.push_back(*msg);
    at += 4 + n;
  }
  return out;
}

TEST(Daemon, RefusesShutdownToAStranger) {
  test_support::TempHome home;
  DaemonLauncher daemon = start_daemon();
  auto got = messages(exchange_as(Who::Stranger, daemon.socket(), ClientMsg::Shutdown{false}));
  ASSERT_EQ(3u, got.size());
  EXPECT_TRUE(got[0].is<ServerMsg::Welcome>());
  EXPECT_TRUE(got[1].is<ServerMsg::Plugins>());
  EXPECT_EQ(ServerMsg(ServerMsg::Error{"Only the user shuts down the daemon or all agents. This can only be done by "
                                       "the Voro app or by a terminal of yours."}),
            got[2]);
  EXPECT_FALSE(daemon.wait_exit(300ms));
}

TEST(Daemon, StopsOnShutdownFromTheUsersTerminal) {
  struct Case {
    bool stop_agents;
    const char* line;
  };
  for (const Case& c : {Case{false, "] exiting; the agents keep running\n"},
                        Case{true, "] stopping the agents and exiting\n"}}) {
    SCOPED_TRACE(c.line);
    test_support::TempHome home;
    DaemonLauncher daemon = start_daemon();
    auto got = messages(exchange_as(Who::Terminal, daemon.socket(), ClientMsg::Shutdown{c.stop_agents}));
    // The Welcome, the services overview and the extensions; a shutdown
    // answers nothing.
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[1].is<ServerMsg::Services>());
    auto status = daemon.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_NE(std::string::npos, daemon.log().find(c.line));
    EXPECT_FALSE(std::filesystem::exists(daemon.socket()));
    EXPECT_EQ(std::vector<std::string>{}, saved_ids(home));
  }
}

}  // namespace
