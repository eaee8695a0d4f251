#include "menubar/hotkeys/x_watch.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hotkeys {
namespace {

// Waits until one of the descriptors is readable; its index, or -1 on a
// hang-up of the first.
int wait_either(int first, int second) {
  for (;;) {
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[1].revents) return 1;
    if (fds[0].revents & POLLIN) return 0;
    if (fds[0].revents) return -1;
  }
}

void watch(int x_fd, int drained, int stop, const std::function<void()>& wake) {
  for (;;) {
    const int ready = wait_either(x_fd, stop);
    if (ready != 0) return;  // told to stop, or the server went away
    wake();
    if (wait_either(drained, stop) != 0) return;
    std::uint64_t n = 0;
    (void)!::read(drained, &n, sizeof n);
  }
}

}  // namespace

XWatch::XWatch(Display* dpy, std::function<void()> wake)
    : drained_(::eventfd(0, EFD_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread(watch, ConnectionNumber(dpy), drained_.get(), stop_.get(), std::move(wake));
}

XWatch::~XWatch() {
  const std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void XWatch::read_all() {
  const std::uint64_t one = 1;
  (void)!::write(drained_.get(), &one, sizeof one);
}

}  // namespace hotkeys
