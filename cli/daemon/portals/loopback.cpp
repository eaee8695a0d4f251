/*
 * Opens TCP sockets on the loopback address of either IP family, to hold or listen on a port or to
 * connect to one within a time limit. Both functions return a descriptor the caller must close, or
 * -1; only bind_loopback reports the error code.
 */
#include "cli/daemon/portals/loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace portals {
namespace {

// The loopback address of `family` at `port`, and its length.
socklen_t loopback(int family, std::uint16_t port, sockaddr_storage& out) {
  out = {};
  // Any family other than AF_INET6 is filled in as IPv4.
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&out);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

}  // namespace

int bind_loopback(int family, std::uint16_t port, bool listen, int& err) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // Saved at once, as a later call such as close may overwrite errno.
    err = errno;
    return -1;
  }
  const int one = 1;
  // As listeners are made everywhere: a port left in TIME_WAIT by a closed
  // connection is free to listen on.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_storage addr;
  const socklen_t len = loopback(family, port, addr);
  // With `listen` false the port is only held, and connections to it are refused.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(fd, 1024) != 0)) {
    err = errno;
    ::close(fd);
    return -1;
  }
  err = 0;
  return fd;
}

int connect_loopback(int family, std::uint16_t port, std::chrono::milliseconds limit) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_storage addr;
  const socklen_t len = loopback(family, port, addr);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  // A non-blocking connect usually reports EINPROGRESS; other errors are final.
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t err_len = sizeof err;
    // A failed attempt also makes the socket writable, so SO_ERROR must confirm success. A timeout
    // makes poll return 0, which counts as not connected.
    connected = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
  }
  if (!connected) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace portals
