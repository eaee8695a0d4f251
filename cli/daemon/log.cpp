#include "cli/daemon/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vorod {
namespace {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string log_line(std::uint64_t unix_ms, std::string_view message) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%llu.%03u] ", static_cast<unsigned long long>(unix_ms / 1000),
                static_cast<unsigned>(unix_ms % 1000));
  std::string line(stamp);
  line.append(message);
  line += '\n';
  return line;
}

void log(std::string_view message) {
  std::string line = log_line(now_ms(), message);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vorod
