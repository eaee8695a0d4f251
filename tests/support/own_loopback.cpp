/*
 * Moves the calling thread into a fresh network namespace and back. The constructor keeps a
 * descriptor on the old namespace, unshares, narrows the port range and raises the loopback; the
 * destructor re-enters the old namespace through that descriptor.
 */
#include "tests/support/own_loopback.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace test_support {
namespace {

bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

OwnLoopback::OwnLoopback() {
  if (::geteuid() != 0) return;
  const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original < 0) return;
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(original);
    return;
  }
  std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range << "50000 60999\n";
  range.close();
  // The stream is tested after close(), so a write the kernel refuses at the flush counts as a
  // failure too. The thread then goes back and original_ stays -1.
  if (!loopback_up() || !range) {
    (void)::setns(original, CLONE_NEWNET);
    ::close(original);
    return;
  }
  original_ = original;
}

OwnLoopback::~OwnLoopback() {
  if (original_ < 0) return;
  (void)::setns(original_, CLONE_NEWNET);
  ::close(original_);
}

}  // namespace test_support
