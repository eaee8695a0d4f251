#include "cli/daemon/runtime/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace vorod {
namespace {

// Lines that could not be written since the last one that could: a full
// disk must cost log lines, never the daemon and every session it holds.
std::atomic<std::uint64_t> g_dropped{0};
// A dropped line of which a part did reach the log: the next line written
// ends it first, so that no line runs into another.
std::atomic<bool> g_cut{false};

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Whether the whole line reached standard error; a line of which only a part
// did is noted as cut.
bool write_line(std::string_view line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (rest.size() < line.size()) g_cut.store(true);
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
  const std::uint64_t at = now_ms();
  if (std::uint64_t dropped = g_dropped.exchange(0); dropped > 0) {
    const bool cut = g_cut.exchange(false);
    const std::string note =
        std::string(cut ? "\n" : "") +
        log_line(at, std::to_string(dropped) + (dropped == 1 ? " log line was" : " log lines were") +
                         " lost: the log could not be written");
    if (!write_line(note)) {
      if (cut) g_cut.store(true);
      g_dropped.fetch_add(dropped + 1);
      return;
    }
  }
  if (!write_line(log_line(at, message))) g_dropped.fetch_add(1);
}

std::uint64_t dropped_lines() { return g_dropped.load(); }

}  // namespace vorod
