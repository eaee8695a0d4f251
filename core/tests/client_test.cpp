/*
 * Checks how the client reaches, questions, retires and starts the daemon, using real Unix
 * sockets, lock files and child processes under a temporary home. In the socket tests a FakeDaemon
 * callback runs on its own thread, reading framed ClientMsg values and writing framed ServerMsg
 * replies, while the test thread drives the client and judges the result. Client functions that
 * take no path are pointed at the fake through VORO_SOCKET, set before the call. State shared with
 * a callback is declared before the fake, so that it outlives the join in the fake's destructor.
 */
#include "core/client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/frame.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using client::Clock;
using client::Connection;
using proto::ClientKind;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::Welcome;

// A stand-in daemon on a real socket: each connection it accepts is handed
// to `serve` on the fake's own thread, one after the other.
class FakeDaemon {
 public:
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns. Bind fails if the path already exists, and the destructor leaves the
  // socket file behind, which is why a test that reuses the path removes the file first.
  FakeDaemon(const std::filesystem::path& socket, std::function<void(int)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the array into a zeroed struct keeps the path
    // null-terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    EXPECT_EQ(0, ::listen(listener_, 8));
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener_, nullptr, nullptr);
        // A failed accept is the way out of the loop; the destructor brings it about by shutting
        // the listener down.
        if (fd < 0) return;
        // The callback borrows the descriptor, which is closed right after it returns. A callback
        // must therefore finish its whole conversation before returning, and must not close the
        // descriptor itself.
        serve_(fd);
        ::close(fd);
      }
    });
  }
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    // The join comes before the close, so the thread cannot call accept on a descriptor number
    // that has been closed and perhaps reused. It also waits for a callback still running, so a
    // callback that loops on a flag has to be released first.
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::function<void(int)> serve_;
  std::thread thread_;
};

// Reads the client's Hello, then answers it with `answer`.
std::function<void(int)> answering_hello(std::optional<ServerMsg> answer) {
  // The answer is captured by value, so the callback can outlive this call. With no answer it
  // still reads the Hello before returning; the client then sees an orderly end of stream instead
  // of a reset.
  return [answer](int fd) {
    auto hello = frame::read_message<ClientMsg>(fd);
    if (!hello || !*hello || !(*hello)->is<proto::Hello>()) return;
    if (answer) (void)frame::write_message(fd, *answer);
  };
}

// 4242 is the pid that later tests look for in the Welcome they get back; it belongs to no process
// started here.
Welcome welcome(std::uint32_t version, std::uint32_t sessions = 0) { return Welcome{version, 4242, 1, sessions}; }

// The test framework builds a new fixture for each test, so files and sockets do not carry over
// from one to the next. `home` must stay declared before `socket`, whose initializer uses its
// path.
struct ClientTest : testing::Test {
  test_support::TempHome home;
  std::filesystem::path socket = home.path() / "vorod.sock";
};

TEST_F(ClientTest, OpenWithoutADaemonSaysItIsNotRunning) {
  auto c = Connection::open(ClientKind::Cli);
  ASSERT_FALSE(c);
  // rfind with position 0 is a starts-with test. It pins the client's own wording and leaves the
  // cause after the colon open.
  EXPECT_EQ(0u, c.error().text().rfind("the daemon is not running: ", 0)) << c.error().text();
  auto at = Connection::open_at(socket, ClientKind::Cli, 1s);
  ASSERT_FALSE(at);
  EXPECT_EQ(0u, at.error().text().rfind(socket.string() + " does not respond: ", 0)) << at.error().text();
}

TEST_F(ClientTest, ASilentDaemonRunsOutTheHandshakeFloor) {
  std::atomic<bool> done{false};
  FakeDaemon fake(socket, [&](int) {
    while (!done) std::this_thread::sleep_for(5ms);
  });
  const auto start = Clock::now();
  auto c = Connection::open_at(socket, ClientKind::Cli, 50ms);
  const auto took = Clock::now() - start;
  // The flag is set before the first ASSERT, because a failing ASSERT returns from the test and
  // the fake's destructor would then wait forever for a callback that is still polling.
  done = true;
  ASSERT_FALSE(c);
  EXPECT_EQ("the daemon did not respond in time", c.error().text());
  // The floor, not the 50 ms asked for; the kernel's receive timer counts in
  // its own ticks and may end a fraction of a millisecond before our clock's
  // 100 ms.
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 2s);
}

// Covers the replies that must not yield a connection. An empty `answer` means the daemon reads
// the Hello and hangs up; that case and the version mismatch carry codes of their own, while the
// others report 0. An Error message is passed on with its text unchanged.
TEST_F(ClientTest, HandshakeAnswersOtherThanWelcome) {
  struct Case {
    const char* name;
    std::optional<ServerMsg> answer;
    std::string error;
    int code;
  };
  const Case cases[] = {
      {"the daemon hangs up", std::nullopt, "unexpected reply from the daemon: None", client::kClosedBeforeAnswer},
      {"another message", ServerMsg::Pong{}, "unexpected reply from the daemon: Some(Pong)", 0},
      {"an error", ServerMsg::Error{"no"}, "no", 0},
      {"an older protocol", welcome(65), "the daemon speaks protocol v65 and this client v66",
       client::kVersionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake of the previous round has left its socket file, and binding to an existing path
    // would fail.
    std::filesystem::remove(socket);
    FakeDaemon fake(socket, answering_hello(c.answer));
    auto got = Connection::open_at(socket, ClientKind::Cli, 5s);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
    EXPECT_EQ(c.code, got.error().code());
  }
}

// A daemon of another protocol counts as having answered although no connection results. Its
// Welcome is kept in `mismatch`, so the caller can still learn the session count and the pid.
TEST_F(ClientTest, ProbeKeepsTheWelcomeOfAnotherProtocol) {
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  FakeDaemon fake(socket, answering_hello(welcome(65, 3)));
  client::Probe probe = client::open_until(ClientKind::Cli, Clock::now() + 5s);
  EXPECT_TRUE(probe.answered);
  EXPECT_FALSE(probe.connection);
  ASSERT_TRUE(probe.mismatch);
  EXPECT_EQ(3u, probe.mismatch->sessions);
  // With no pid passed in, the result is the 4242 from the mismatched Welcome.
  EXPECT_EQ(4242, client::outgoing(probe, std::nullopt));
}

// Separates a daemon that is going away from one that is merely slow. A reset or an end of stream
// before any reply leaves `answered` false, whereas a timeout on a connection still open sets it,
// although neither gives a connection.
TEST_F(ClientTest, ADaemonThatDropsTheConnectionUnansweredCountsAsNone) {
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  struct Case {
    const char* name;
    std::function<void(int)> serve;
  };
  std::atomic<bool> done{false};
  const Case cases[] = {
      // Closing with the Hello unread resets the connection.
      {"reset with the hello unread", [](int) {}},
      {"closed after reading the hello", answering_hello(std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socket);
    FakeDaemon fake(socket, c.serve);
    client::Probe probe = client::open_until(ClientKind::Cli, Clock::now() + 5s);
    EXPECT_FALSE(probe.answered);
    EXPECT_FALSE(probe.connection);
  }
  // A daemon that is only slow is alive: it answered, late.
  std::filesystem::remove(socket);
  FakeDaemon slow(socket, [&](int) {
    while (!done) std::this_thread::sleep_for(5ms);
  });
  // The 50 ms deadline passes while the callback is still polling, so the probe ends on a timeout
  // and not on a hang-up.
  client::Probe probe = client::open_until(ClientKind::Cli, Clock::now() + 50ms);
  done = true;
  EXPECT_TRUE(probe.answered);
  ASSERT_FALSE(probe.connection);
  EXPECT_EQ("the daemon did not respond in time", probe.connection.error().text());
}

// A connection dropped without a reply is not final here: the client must connect again until a
// Welcome comes or the deadline passes.
TEST_F(ClientTest, WaitingForTheDaemonPassesOverADyingOne) {
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  std::atomic<int> seen{0};
  auto answer = answering_hello(welcome(proto::kProtocolVersion));
  FakeDaemon fake(socket, [&](int fd) {
    // The counter is raised before the comparison, so connections 1 and 2 are dropped and
    // connection 3 gets the Welcome. The exact count of 3 below also shows that the client stops
    // at the first Welcome.
    if (++seen > 2) answer(fd);  // the first two are dropped unanswered
  });
  auto c = client::wait_for_daemon(ClientKind::Cli, Clock::now() + 5s);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(4242u, c->welcome().pid);
  EXPECT_EQ(3, seen.load());
}

TEST_F(ClientTest, RequestSkipsWhatItDoesNotAwait) {
  FakeDaemon fake(socket, [](int fd) {
    // The handshake callback is built and run on the spot, and it leaves the descriptor open, so
    // the same connection goes on to serve the request.
    answering_hello(ServerMsg(welcome(66)))(fd);
    (void)frame::read_message<ClientMsg>(fd);
    (void)frame::write_message(fd, ServerMsg(ServerMsg::Pong{}));
    (void)frame::write_message(fd, ServerMsg(ServerMsg::Removed{}));
    (void)frame::write_message(fd, ServerMsg(ServerMsg::Sessions{{proto::SessionInfo{}}}));
  });
  auto c = Connection::open_at(socket, ClientKind::Cli, 5s);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(4242u, c->welcome().pid);
  // The callback picks the reply: an empty optional means keep reading, a value ends the request.
  // Here Pong and Removed are passed over before Sessions is taken.
  auto sessions = c->request<std::vector<proto::SessionInfo>>(
      ClientMsg::ListSessions{}, [](const ServerMsg& m) -> std::optional<std::vector<proto::SessionInfo>> {
        if (auto* s = m.get_if<ServerMsg::Sessions>()) return s->sessions;
        return std::nullopt;
      });
  ASSERT_TRUE(sessions) << sessions.error().text();
  EXPECT_EQ(1u, sessions->size());
}

// The callback below accepts nothing but a Pong, yet the request must not wait for one forever. An
// Error message ends it with the daemon's own text, and the end of the stream ends it with a fixed
// text.
TEST_F(ClientTest, RequestEndsOnAnErrorOrTheEndOfTheConnection) {
  struct Case {
    std::optional<ServerMsg> answer;
    std::string error;
  };
  for (const Case& c : {Case{ServerMsg::Error{"Session 1234abcd does not exist"}, "Session 1234abcd does not exist"},
                        Case{std::nullopt, "the daemon closed the connection"}}) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove(socket);
    // Capturing the loop's case by reference is fine because the fake is destroyed, and its thread
    // joined, at the end of the same round.
    FakeDaemon fake(socket, [&](int fd) {
      answering_hello(ServerMsg(welcome(66)))(fd);
      (void)frame::read_message<ClientMsg>(fd);
      if (c.answer) (void)frame::write_message(fd, *c.answer);
    });
    auto conn = Connection::open_at(socket, ClientKind::Cli, 5s);
    ASSERT_TRUE(conn);
    auto got = conn->request<bool>(ClientMsg::Ping{}, [](const ServerMsg& m) -> std::optional<bool> {
      if (m.is<ServerMsg::Pong>()) return true;
      return std::nullopt;
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
  }
}

// The rows sit on both sides of two limits. Versions 66 and 67 are refused even with no sessions,
// while 65 is accepted. With 4 sessions open 24 is accepted and 23 is not, yet 20 passes when
// there are no sessions to lose.
TEST(ClientReplacement, ReplacesOnlyProtocolsThatAreSafeToReplace) {
  struct Case {
    std::uint32_t version, sessions;
    bool replace;
  };
  for (Case c : {Case{65, 4, true}, Case{24, 4, true}, Case{23, 4, false}, Case{20, 0, true}, Case{67, 0, false},
                 Case{66, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.version) + " with " + std::to_string(c.sessions) + " sessions");
    EXPECT_EQ(c.replace, client::replaceable_protocol(welcome(c.version, c.sessions)));
  }
}

// Surrounding whitespace and a leading plus are accepted. A bare sign, a negative number, trailing
// letters or empty text give no value, and the long row of nines, too large for 64 bits, must not
// wrap round to some smaller build.
TEST(ClientReplacement, ReadsBuildNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  for (Case c : {Case{"1000099", 1000099}, Case{" +1000098\n", 1000098}, Case{"+", std::nullopt},
                 Case{"-", std::nullopt}, Case{"", std::nullopt}, Case{"-5", std::nullopt}, Case{"12a", std::nullopt},
                 Case{"99999999999999999999999", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, client::parse_build(c.text));
  }
}

// The answer is true only for the record of the pid asked about, here 7, with a build written as a
// string and lower than 1000099. A record of another pid, a missing or numeric build and text that
// is not JSON all count as not older, so a doubtful record never reports an older build.
TEST(ClientReplacement, ComparesTheBuildOfTheAnsweringDaemon) {
  struct Case {
    const char* json;
    bool older;
  };
  for (Case c : {Case{R"({"pid":7,"build":"1000098"})", true}, Case{R"({"pid":7,"build":"1000099"})", false},
                 Case{R"({"pid":7,"build":"1000100"})", false}, Case{R"({"pid":8,"build":"1000098"})", false},
                 Case{R"({"pid":7,"build":1000098})", false}, Case{R"({"pid":7,"build":"soon"})", false},
                 Case{R"({"pid":7})", false}, Case{"not json", false}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.older, client::older_build(c.json, 7));
  }
}

TEST_F(ClientTest, OpenSendingPutsTheRequestBeforeTheWelcome) {
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  Result<wire::Bytes> ping = frame::encode_frame(ClientMsg(ClientMsg::Ping{}));
  ASSERT_TRUE(ping);
  // The fake answers only once the request is in: a client that waited for
  // the Welcome before sending it would never be answered.
  std::atomic<bool> request_first{false};
  FakeDaemon fake(socket, [&](int fd) {
    // The receive limit turns a client that holds its request back into a failed read after 5
    // seconds, so the test fails instead of hanging in the fake's join.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto hello = frame::read_message<ClientMsg>(fd);
    if (!hello || !*hello || !(*hello)->is<proto::Hello>()) return;
    auto request = frame::read_message<ClientMsg>(fd);
    // Stored before the Welcome is written. The client returns a connection only after that
    // Welcome, so the flag already has its final value when the test checks it.
    request_first = request && *request && (*request)->is<ClientMsg::Ping>();
    (void)frame::write_message(fd, ServerMsg(welcome(66)));
    (void)frame::write_message(fd, ServerMsg(ServerMsg::Pong{}));
  });
  std::optional<Connection> c = client::open_sending(ClientKind::Hook, *ping, 5s);
  ASSERT_TRUE(c);
  EXPECT_TRUE(request_first);
  EXPECT_EQ(4242u, c->welcome().pid);
  // The reply to the early request is not consumed by the opening; it stays in the connection for
  // the caller to read.
  auto pong = c->read();
  ASSERT_TRUE(pong && *pong);
  EXPECT_TRUE((*pong)->is<ServerMsg::Pong>());
}

// An empty optional is the sign to fall back to the ordinary way of connecting, so no error text
// is expected here.
TEST_F(ClientTest, OpenSendingLeavesEveryOtherCaseToTheUsualWay) {
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  Result<wire::Bytes> ping = frame::encode_frame(ClientMsg(ClientMsg::Ping{}));
  ASSERT_TRUE(ping);
  EXPECT_FALSE(client::open_sending(ClientKind::Hook, *ping, 1s)) << "no daemon";
  {
    FakeDaemon fake(socket, answering_hello(welcome(65)));
    EXPECT_FALSE(client::open_sending(ClientKind::Hook, *ping, 5s)) << "a daemon of another protocol";
  }
  std::filesystem::remove(socket);
  // This fake speaks the matching protocol and would be accepted, which leaves VORO_MACHINE as the
  // reason for the refusal.
  FakeDaemon fake(socket, answering_hello(welcome(66)));
  test_support::ScopedEnv machine("VORO_MACHINE", "m1");
  EXPECT_FALSE(client::open_sending(ClientKind::Hook, *ping, 5s)) << "another machine";
}

// With no program to start, waiting could not help, so the call must fail well before its 3 second
// deadline. The daemon's output goes to vorod.log, so the missing file shows that nothing was
// launched.
TEST_F(ClientTest, WithoutAProgramNothingIsStarted) {
  const auto start = Clock::now();
  auto c = client::connect_current_until(ClientKind::Hook, std::nullopt, Clock::now() + 3s);
  ASSERT_FALSE(c);
  EXPECT_EQ("the daemon is not running", c.error().text());
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "vorod.log"));
}

// A program is passed this time, yet it must not be run: starting a local daemon would not bring
// the machine m1 any closer.
TEST_F(ClientTest, AnotherMachineIsReachedOnlyThroughItsSocket) {
  test_support::ScopedEnv machine("VORO_MACHINE", "m1");
  test_support::ScopedEnv at("VORO_SOCKET", (home.path() / "machines" / "m1.sock").string());
  auto c = client::connect_current_until(ClientKind::Cli, std::filesystem::path("/bin/true"), Clock::now() + 200ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(0u, c.error().text().rfind("the machine m1 is not connected: ", 0)) << c.error().text();
  EXPECT_FALSE(std::filesystem::exists(home.path() / "vorod.log"));
}

TEST(ClientSpawn, CopiesOnlyTheListedVariables) {
  test_support::ScopedEnv a("HOME", "/home/u"), b("PATH", "/bin"), c("VORO_HOME", "/h"), d("SECRET_TOKEN", "x"),
      e("USER", std::nullopt), f("LANG", std::nullopt), g("CODEX_HOME", "/c"), h("VORO_LLDB_DAP", "/opt/lldb-dap"),
      i("VORO_NO_NET", std::nullopt), j("VORO_PWA_URL", "https://phone.test");
  runner::Env env = client::daemon_environment();
  std::vector<std::string> names;
  for (const auto& [name, value] : env) {
    // These names may or may not be set where the test runs, so they are left out of the
    // comparison. What remains is compared in order, and a variable that is not on this list, such
    // as SECRET_TOKEN, fails the test if it gets through.
    if (name != "LOGNAME" && name != "SHELL" && name != "TMPDIR" && name != "SSH_AUTH_SOCK" &&
        name != "__CF_USER_TEXT_ENCODING" && name != "VORO_SOCKET" && name != "VORO_CLOUD" &&
        name != "VORO_NO_NOTIFY" && name != "DBUS_SYSTEM_BUS_ADDRESS" && name != "DBUS_SESSION_BUS_ADDRESS" &&
        name != "XDG_RUNTIME_DIR" && name != "VORO_POWER_ROOT" && name != "TZ") {
      names.push_back(name + "=" + value);
    }
  }
  // VORO_DAEMON_CHILD is not among the variables set above; the function adds it itself, at the
  // end.
  EXPECT_EQ((std::vector<std::string>{"HOME=/home/u", "PATH=/bin", "VORO_HOME=/h", "CODEX_HOME=/c",
                                      "VORO_LLDB_DAP=/opt/lldb-dap", "VORO_PWA_URL=https://phone.test",
                                      "VORO_DAEMON_CHILD=1"}),
            names);
}

TEST_F(ClientTest, StartsTheDaemonDetachedWithItsOutputInTheLog) {
  // A stand-in program that records how it was started.
  const std::filesystem::path program = home.write("fake-voro", "#!/bin/sh\necho \"$1 $(pwd) $VORO_DAEMON_CHILD\"\n");
  // Without the execute permission the script could not be started as a program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  test_support::ScopedEnv at_home("HOME", home.path().string());
  ASSERT_TRUE(client::spawn_daemon(program));
  // The child writes its line in its own time after the spawn has returned, so the log is polled
  // for up to 10 seconds.
  for (auto deadline = Clock::now() + 10s; home.read("vorod.log").empty() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  // One line proves three things: the argument is `daemon`, the working directory is HOME, and the
  // marker variable is 1.
  EXPECT_EQ("daemon " + home.path().string() + " 1\n", home.read("vorod.log"));

  // A program that cannot be started must be reported to the caller at once, with its path in the
  // text.
  auto missing = client::spawn_daemon(home.path() / "nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(0u, missing.error().text().rfind("failed to start " + (home.path() / "nothing-here").string() + ": ", 0));
}

// The second attempt comes from the same process and must still be refused, so the lock excludes
// other holders and not just other processes. It waits out its whole deadline before giving up,
// and dropping the first holder frees the lock.
TEST_F(ClientTest, SpawnLockIsExclusiveBetweenHolders) {
  auto first = client::spawn_lock(Clock::now() + 1s);
  ASSERT_TRUE(first);
  const auto start = Clock::now();
  EXPECT_FALSE(client::spawn_lock(Clock::now() + 100ms));
  EXPECT_GE(Clock::now() - start, 100ms);
  first.reset();
  EXPECT_TRUE(client::spawn_lock(Clock::now() + 1s));
}

TEST_F(ClientTest, TellsARunningDaemonAndLiveHoldersByTheirFiles) {
  EXPECT_FALSE(client::daemon_running());
  EXPECT_FALSE(client::holds_daemon_lock(::getpid()));
  {
    // Leaving the block closes the descriptor, and that releases the flock; the check after the
    // block relies on it.
    UniqueFd lock(::open(paths::daemon_lock().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_EQ(0, ::flock(lock.get(), LOCK_EX));
    EXPECT_TRUE(client::daemon_running());
    EXPECT_TRUE(client::holds_daemon_lock(::getpid()));
    EXPECT_FALSE(client::holds_daemon_lock(::getppid()));
  }
  EXPECT_FALSE(client::daemon_running());

  EXPECT_FALSE(client::holders_alive());
  // A holder is recognised by its file name: `.sock` with nothing before it does not count, while
  // an empty file called 1234abcd.sock does.
  home.write("pty/.sock", "");
  EXPECT_FALSE(client::holders_alive());
  home.write("pty/1234abcd.sock", "");
  EXPECT_TRUE(client::holders_alive());
}

TEST_F(ClientTest, RetireNeverSignalsAProcessThatIsNotTheDaemon) {
  pid_t other = ::fork();
  // The child only waits; _exit keeps it from running the test program's own exit handlers.
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  test_support::ScopedEnv at("VORO_SOCKET", socket.string());
  FakeDaemon fake(socket, answering_hello(welcome(65)));
  EXPECT_FALSE(client::retire(other, Clock::now() + 100ms));
  EXPECT_EQ(0, ::kill(other, 0));  // still there
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(ClientTest, ReviveDoesNothingWithoutHolders) {
  auto revived = client::revive(Clock::now() + 1s);
  ASSERT_TRUE(revived);
  // Two layers are checked: the Result succeeded, and the value in it says that nothing was
  // revived. Once a holder's socket file exists the call goes further and fails on the missing
  // program.
  EXPECT_FALSE(*revived);
  home.write("pty/1234abcd.sock", "");
  revived = client::revive(Clock::now() + 1s);
  ASSERT_FALSE(revived);
  EXPECT_EQ((home.path() / "bin" / "voro").string() + " does not exist", revived.error().text());
}

}  // namespace

namespace {

// hello_frame must give byte for byte what the general codec gives. Looping up to enum_count
// brings a newly added kind under the test without an edit.
TEST(ClientHandshakeForms, TheHelloFrameIsTheCodecsFrameForEveryKind) {
  for (std::size_t k = 0; k < proto::enum_count<ClientKind>; ++k) {
    const auto kind = static_cast<ClientKind>(k);
    Result<wire::Bytes> codec = frame::encode_frame(ClientMsg(proto::Hello{proto::kProtocolVersion, kind}));
    ASSERT_TRUE(codec);
    EXPECT_EQ(*codec, client::hello_frame(kind)) << "kind " << k;
  }
}

TEST(ClientHandshakeForms, TheWelcomeIsReadAsTheCodecWritesIt) {
  // Each field past one byte of LEB128, and the largest values.
  for (const Welcome& sent : {Welcome{66, 4242, 1, 2}, Welcome{65, 0xFFFFFFFF, UINT64_MAX, 300},
                              Welcome{0, 1 << 20, 1u << 31, 0}}) {
    Result<wire::Bytes> payload = wire::encode(ServerMsg(sent));
    ASSERT_TRUE(payload);
    std::optional<Welcome> got = client::welcome_of(*payload);
    ASSERT_TRUE(got) << sent.version;
    EXPECT_EQ(sent, *got);
    // Cut anywhere inside, it is no Welcome, as the codec finds.
    for (std::size_t cut = 0; cut < payload->size(); ++cut) {
      // Cut 0 is the empty input. The codec is run on the same prefix so that the two readers are
      // seen to agree.
      std::span<const std::uint8_t> part(payload->data(), cut);
      EXPECT_FALSE(client::welcome_of(part)) << "cut at " << cut;
      EXPECT_FALSE(wire::decode<ServerMsg>(part)) << "cut at " << cut;
    }
  }
  // Well-formed messages of another kind must be turned down too, not read as a Welcome with odd
  // numbers.
  for (const ServerMsg& other : {ServerMsg(ServerMsg::Pong{}), ServerMsg(ServerMsg::Error{"handshake ausente"})}) {
    Result<wire::Bytes> payload = wire::encode(other);
    ASSERT_TRUE(payload);
    EXPECT_FALSE(client::welcome_of(*payload));
  }
  const wire::Bytes past_the_last{0xFF, 0xFF, 0x0F};
  EXPECT_FALSE(client::welcome_of(past_the_last));
}

}  // namespace
