/*
 * Drains a descriptor into one string, up to 16 KiB per read, retrying when a signal interrupts,
 * and closes the descriptor at the end.
 */
#include "cli/daemon/services/curl_errors.h"

#include <unistd.h>

#include <cerrno>

namespace services {

std::string read_error_output(int fd) {
  std::string bytes;
  if (fd < 0) return bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return bytes;
}

}  // namespace services
