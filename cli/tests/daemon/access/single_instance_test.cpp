/*
 * Tests what keeps a second daemon from running for the same home: a lock file taken with
 * take_lock and a Unix socket opened with listen_socket, plus accept_client on that socket.
 * Contention for the lock comes from a child process that reports once it holds it, so the tests
 * wait for that report before they start timing. The socket tests tell a leftover file, which is
 * replaced, from a socket that answers, which is left alone. Each test that needs a path makes its
 * own temporary home, so they share no lock or socket.
 */
#include "cli/daemon/access/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_child::Child;
using test_child::Report;

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A child that holds the exclusive lock on `file` for `hold`, or until killed.
Child lock_holder(const std::filesystem::path& file, std::optional<std::chrono::milliseconds> hold) {
  // The report is sent after flock succeeds. A parent that has received it knows the lock is held;
  // without that handshake it could reach the file first and take the lock itself. The descriptor
  // is not closed by hand, since the end of the process drops the lock.
  return Child([file, hold](const Report& report) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    report.send(1);
    if (!hold) test_child::park();
    std::this_thread::sleep_for(*hold);
    return 0;
  });
}

bool connects(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the array is copied into a zeroed struct, so the path stays
  // null-terminated; a longer path would be cut and the connect would go to another name.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(DaemonLock, HeldByAnotherProcessFailsAfterTheWait) {
  test_support::TempHome home;
  const auto file = home.path() / "daemon.lock";
  Child holder = lock_holder(file, std::nullopt);
  ASSERT_TRUE(holder.receive());

  const auto start = Clock::now();
  auto lock = vorod::take_lock(file, {300ms, 50ms});
  ASSERT_FALSE(lock);
  // The first duration is how long to keep trying: failure may not come before 300 ms have passed.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ("a daemon is already running for " + home.path().string(), lock.error().text());
}

TEST(DaemonLock, ReleasedWithinTheWaitIsTaken) {
  test_support::TempHome home;
  const auto file = home.path() / "daemon.lock";
  Child holder = lock_holder(file, 200ms);
  ASSERT_TRUE(holder.receive());

  const auto start = Clock::now();
  auto lock = vorod::take_lock(file, {5000ms, 50ms});
  ASSERT_TRUE(lock) << lock.error().text();
  // The holder lets go about 200 ms after its report, so success well before the 5 s allowance
  // shows that take_lock tries again during the wait instead of once at its end.
  EXPECT_LT(Clock::now() - start, 2000ms);
  EXPECT_TRUE(close_on_exec(lock->get()));
}

TEST(DaemonLock, LastsAsLongAsItsDescriptor) {
  test_support::TempHome home;
  const auto file = home.path() / "daemon.lock";
  {
    auto first = vorod::take_lock(file, {0ms, 10ms});
    ASSERT_TRUE(first);
    // flock locks belong to the open file, so a second open conflicts even in
    // the same process.
    EXPECT_FALSE(vorod::take_lock(file, {100ms, 10ms}));
  }
  // The file itself still exists here; closing the first descriptor at the end of the block is
  // what frees the lock.
  EXPECT_TRUE(vorod::take_lock(file, {0ms, 10ms}));
}

TEST(DaemonLock, UnopenableFileIsAnError) {
  test_support::TempHome home;
  auto lock = vorod::take_lock(home.path() / "missing" / "daemon.lock");
  ASSERT_FALSE(lock);
  EXPECT_NE(std::string::npos, lock.error().text().find("missing/daemon.lock"));
}

TEST(DaemonSocket, IsOwnerOnlyWhateverTheUmask) {
  test_support::TempHome home;
  const auto path = home.path() / "vorod.sock";
  // With a umask of 0 nothing is masked off, so the 0600 checked below has to come from
  // listen_socket itself.
  mode_t old = ::umask(0);
  auto listener = vorod::listen_socket(path);
  ::umask(old);
  ASSERT_TRUE(listener) << listener.error().text();
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_TRUE(close_on_exec(listener->get()));
  EXPECT_EQ(old, ::umask(old)) << "the umask is given back";
}

TEST(DaemonSocket, StaleSocketFileIsReplaced) {
  test_support::TempHome home;
  const auto path = home.path() / "vorod.sock";
  {
    // A daemon that died leaves its socket file with nobody listening.
    auto dead = vorod::listen_socket(path);
    ASSERT_TRUE(dead);
  }
  // Closing a Unix socket does not remove its file, and a plain bind to an existing path fails, so
  // the second call has to clear the file away first.
  ASSERT_TRUE(std::filesystem::exists(path));
  auto listener = vorod::listen_socket(path);
  ASSERT_TRUE(listener) << listener.error().text();
  EXPECT_TRUE(connects(path));
}

TEST(DaemonSocket, AnsweringSocketMeansAnotherDaemon) {
  test_support::TempHome home;
  const auto path = home.path() / "vorod.sock";
  auto first = vorod::listen_socket(path);
  ASSERT_TRUE(first);
  // The file exists here too, as in the stale case, but something accepts connections on it, and
  // that decides between replacing and refusing.
  auto second = vorod::listen_socket(path);
  ASSERT_FALSE(second);
  EXPECT_EQ("a daemon is already running at " + path.string(), second.error().text());
  EXPECT_TRUE(connects(path)) << "the first daemon keeps its socket";
}

TEST(DaemonSocket, BindFailureSaysWhere) {
  test_support::TempHome home;
  const auto path = home.path() / "no-such-folder" / "vorod.sock";
  auto listener = vorod::listen_socket(path);
  ASSERT_FALSE(listener);
  EXPECT_EQ("could not open " + path.string(), listener.error().message());
}

TEST(DaemonSocket, AcceptGivesACloseOnExecConnection) {
  test_support::TempHome home;
  const auto path = home.path() / "vorod.sock";
  auto listener = vorod::listen_socket(path);
  ASSERT_TRUE(listener);
  // The client end is already closed when this returns. The connection still waits in the
  // listener's queue, so the accept below gets it without blocking.
  ASSERT_TRUE(connects(path));
  auto conn = vorod::accept_client(listener->get());
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_TRUE(close_on_exec(conn->get()));
}

TEST(DaemonSocket, AcceptOnAClosedListenerIsAnError) {
  // No descriptor has the number -1, so accept fails at once; the first six characters of the text
  // must name that call.
  auto conn = vorod::accept_client(-1);
  ASSERT_FALSE(conn);
  EXPECT_EQ("accept", conn.error().text().substr(0, 6));
}

}  // namespace
