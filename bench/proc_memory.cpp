/*
 * Reads processes' memory and state from the text files of Linux's /proc. A caller can pass the
 * pids from find to total, which adds up usage over them, or ask alive about one. Nothing is kept
 * between calls, so a process may end between two reads. A file that cannot be opened reads as
 * empty text, which becomes an error in usage, no match in find and false in alive.
 */
#include "bench/proc_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace proc_memory {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The number after `key` at the start of a line ("VmRSS:    1234 kB").
std::optional<std::uint64_t> field_kib(const std::string& text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.substr(0, key.size()) == key) {
      // strtoull skips the padding and stops before " kB"; a line without digits gives 0, not
      // nullopt.
      return std::strtoull(std::string(line.substr(key.size())).c_str(), nullptr, 10);
    }
    at = end + 1;
  }
  return std::nullopt;
}

// NUL-separated entries (cmdline, environ).
bool has_entry(const std::string& list, std::string_view entry) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    // Whole entries only: "serve" does not match "server".
    if (std::string_view(list.data() + at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

Result<Usage> usage(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string status = read_file(base + "/status");
  std::optional<std::uint64_t> rss = field_kib(status, "VmRSS:");
  // RSS counts a shared page in full for each process, while PSS divides it among them, so only
  // PSS sums without double counting.
  std::optional<std::uint64_t> pss = field_kib(read_file(base + "/smaps_rollup"), "Pss:");
  if (!rss || !pss) return Error("cannot read the memory of process " + std::to_string(pid));
  return Usage{*rss, *pss};
}

Result<Usage> total(const std::vector<pid_t>& pids) {
  Usage sum;
  for (pid_t pid : pids) {
    Result<Usage> one = usage(pid);
    // One unreadable process fails the whole sum instead of leaving it too low.
    if (!one) return std::move(one).error();
    sum += *one;
  }
  return sum;
}

std::vector<pid_t> find(std::string_view arg, std::string_view variable) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string base = entry.path().string();
    if (!has_entry(read_file(base + "/cmdline"), arg)) continue;
    if (!has_entry(read_file(base + "/environ"), variable)) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool alive(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("State:");
  if (at == std::string::npos) return false;
  const std::size_t state = status.find_first_not_of(" \t", at + 6);
  // A zombie keeps its /proc entry until its parent reaps it, so the entry alone does not prove
  // life.
  return state != std::string::npos && status[state] != 'Z' && status[state] != 'X';
}

}  // namespace proc_memory
