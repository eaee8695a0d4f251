/*
 * Measures the machine and packs the figures into one MachineStats record, which stats_json()
 * turns into JSON. stats() asks the system for load and disk, feeds the text of two /proc files to
 * meminfo_value() and uptime_value(), then counts sessions and open questions. The parsers take
 * plain text and touch no files, so an unreadable file simply reaches them as empty text and
 * yields 0.
 */
#include "cli/daemon/machines/stats.h"

#include <stdlib.h>
#include <sys/statvfs.h>

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/session/session.h"
#include "core/build_info.h"
#include "core/paths.h"
#include "core/proto/handshake.h"
#include "core/versioned.h"
#include "net/identity.h"

namespace machines {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The first white-space-separated word of `text`; empty when there is none.
std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return text.substr(start, end - start);
}

// from_chars takes no leading "+", so one is removed by hand; "++5", "-5" and "5kB" are all
// refused because the whole word must be a number.
std::optional<std::uint64_t> read_unsigned(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return v;
}

std::string read_or_empty(const char* path) {
  return versioned::read_bytes_or_none(path).value_or(std::string());
}

constexpr const char* kOs =
#if defined(__APPLE__)
    "macos";
#else
    "linux";
#endif

constexpr const char* kArch =
#if defined(__aarch64__)
    "aarch64";
#else
    "x86_64";
#endif

}  // namespace

// The label is matched as a bare prefix, so it needs its colon to name one line exactly.
// "MemTotal:   16 kB" gives the word "16" and so 16 × 1024 = 16384.
std::uint64_t meminfo_value(std::string_view text, std::string_view label) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(label)) continue;
    const std::optional<std::uint64_t> kib = read_unsigned(first_word(line.substr(label.size())));
    if (!kib) continue;
    // A number no memory can have is held at the top rather than wrapped.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    // Dividing the limit first keeps the test itself from overflowing.
    return *kib > kTop / 1024 ? kTop : *kib * 1024;
  }
  return 0;
}

std::uint64_t uptime_value(std::string_view text) {
  std::string_view word = first_word(text);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return 0;
  double seconds = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), seconds);
  if (ec == std::errc::result_out_of_range && end == word.data() + word.size()) {
    // from_chars leaves the value alone past the range; strtod says which side.
    const std::string copy(word);
    // "1e999" becomes infinity in strtod and gives the largest value; "1e-999" becomes about 0 and
    // gives 0.
    return std::strtod(copy.c_str(), nullptr) > 1 ? std::numeric_limits<std::uint64_t>::max() : 0;
  }
  if (ec != std::errc{} || end != word.data() + word.size()) return 0;
  if (std::isnan(seconds) || seconds <= 0) return 0;
  // This is 2^64, the first double that no longer fits; casting it or anything larger, infinity
  // included, would be undefined.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

MachineStats stats(vorod::DaemonState& state) {
  MachineStats s;
  s.name = net::machine_name();
  s.os = kOs;
  s.arch = kArch;
  s.build = build_info::kBuild;
  s.protocol = proto::kProtocolVersion;
  const unsigned cpus = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown.
  s.cpus = cpus == 0 ? 1 : cpus;

  double loads[3] = {0, 0, 0};
  // getloadavg() returns how many averages it filled in, or -1, and only the first one is used
  // here.
  if (::getloadavg(loads, 3) >= 1) s.load = static_cast<float>(loads[0]);

  struct statvfs fs {};
  if (::statvfs(paths::voro_home().c_str(), &fs) == 0) {
    // Block counts are in units of f_frsize. The cast widens before multiplying, and f_bavail
    // leaves out the blocks reserved for root.
    s.disk_total = static_cast<std::uint64_t>(fs.f_frsize) * fs.f_blocks;
    s.disk_free = static_cast<std::uint64_t>(fs.f_frsize) * fs.f_bavail;
  }

  const std::string meminfo = read_or_empty("/proc/meminfo");
  s.mem_total = meminfo_value(meminfo, "MemTotal:");
  const std::uint64_t available = meminfo_value(meminfo, "MemAvailable:");
  // The subtraction is unsigned and would wrap if available exceeded the total. Without a
  // MemAvailable line the whole total counts as used.
  s.mem_used = available > s.mem_total ? 0 : s.mem_total - available;
  s.uptime_secs = uptime_value(read_or_empty("/proc/uptime"));

  for (const vorod::SessionHandle& session : vorod::sessions(state)) {
    const proto::Status status = session->info().status;
    // Sessions in any state but Exited and Lost count as running.
    if (status != proto::Status::Exited && status != proto::Status::Lost) ++s.agents_running;
  }
  s.approvals_open = static_cast<std::uint32_t>(asks::open_questions().size());
  return s;
}

nlohmann::ordered_json stats_json(const MachineStats& stats) {
  nlohmann::ordered_json out;
  // Writing a plain record of numbers and texts cannot fail.
  (void)proto::to_json(stats, out);
  return out;
}

}  // namespace machines
