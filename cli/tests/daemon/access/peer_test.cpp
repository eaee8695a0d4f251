/*
 * Checks that the daemon can tell which process and user sit at the other end of a Unix socket,
 * accepting its own user and refusing another. The socket tests listen in a temporary home, start
 * a child process that connects, wait for its report and only then accept, so the credentials read
 * belong to a separate, live process.
 */
#include "cli/daemon/access/peer.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "cli/daemon/access/single_instance.h"
#include "cli/tests/daemon/child.h"
#include "tests/support/temp_home.h"

namespace {

using test_child::Child;
using test_child::Report;

// A child that connects to `socket` as the user `uid` (when given) and stays.
Child client(const std::filesystem::path& socket, std::optional<uid_t> uid = std::nullopt) {
  return Child([socket, uid](const Report& report) {
    // Switching user has to come before connect, or the connection would be made as the test's own
    // user.
    if (uid && ::setuid(*uid) != 0) return 1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    // Sent only once connect has succeeded, so the test's accept finds a connection waiting.
    // Parking then keeps the process alive and its socket open while the credentials are read.
    report.send(1);
    return test_child::park();
  });
}

TEST(PeerCredentials, NameTheConnectingProcess) {
  test_support::TempHome home;
  auto listener = vorod::listen_socket(home.path() / "vorod.sock");
  ASSERT_TRUE(listener);
  Child other = client(home.path() / "vorod.sock");
  ASSERT_TRUE(other.receive());
  auto conn = vorod::accept_client(listener->get());
  ASSERT_TRUE(conn);

  vorod::PeerCredentials peer = vorod::peer_credentials(conn->get());
  ASSERT_TRUE(peer.pid);
  EXPECT_EQ(other.pid(), *peer.pid);
  ASSERT_TRUE(peer.uid);
  EXPECT_EQ(::geteuid(), *peer.uid);
  EXPECT_TRUE(vorod::peer_allowed(peer));
}

TEST(PeerCredentials, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test_support::TempHome home;
  const auto path = home.path() / "vorod.sock";
  auto listener = vorod::listen_socket(path);
  ASSERT_TRUE(listener);
  // Open the way in, as a socket planted by someone else could be.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0777));
  // Connecting needs search permission on the directory as well as write permission on the socket.
  ASSERT_EQ(0, ::chmod(home.path().c_str(), 0755));
  Child stranger = client(path, 65534);
  ASSERT_TRUE(stranger.receive());
  auto conn = vorod::accept_client(listener->get());
  ASSERT_TRUE(conn);

  vorod::PeerCredentials peer = vorod::peer_credentials(conn->get());
  ASSERT_TRUE(peer.uid);
  EXPECT_EQ(65534u, *peer.uid);
  EXPECT_FALSE(vorod::peer_allowed(peer));
}

TEST(PeerCredentials, UnreadableCredentialsAreRefused) {
  // A pipe is no socket and has no peer, so both fields must stay empty, and missing credentials
  // must mean refusal.
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  vorod::PeerCredentials peer = vorod::peer_credentials(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(peer.pid);
  EXPECT_FALSE(peer.uid);
  EXPECT_FALSE(vorod::peer_allowed(peer));
}

}  // namespace
