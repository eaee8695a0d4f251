#include "tests/support/terminal_user.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_support {

void become_terminal_user() {
  static bool done = false;
  if (done) return;
  done = true;
  if (::setsid() < 0) return;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
  ::ioctl(slave, TIOCSCTTY, 0);
  // Both ends stay open for the life of the process.
}

}  // namespace test_support
