// Starting the proxy when the port it saved is held by another program.
#include "cli/daemon/proxy/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(ProxyStartTest, ASavedPortHeldElsewhereGivesWayToTheRange) {
  test_support::TempHome home;
  portals::reload();
  // Another program's listener on a port the system picked.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(held, 4));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len));
  const std::uint16_t saved = ntohs(a.sin_port);
  portals::set_proxy_port(saved);

  const std::optional<std::uint16_t> port = proxy::start();
  ::close(held);
  if (!port) GTEST_SKIP() << "every port from 47780 to 47789 is in use on this machine";
  EXPECT_NE(saved, *port);
  EXPECT_GE(*port, proxy::kFirstPort);
  EXPECT_LE(*port, proxy::kLastPort);
  EXPECT_EQ(port, proxy::current_port());
  // Started once: the same port, nothing bound again.
  EXPECT_EQ(port, proxy::start());
}

}  // namespace
