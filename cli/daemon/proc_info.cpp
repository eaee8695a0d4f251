/*
 * Answers questions about another process from its /proc files: its parent, group, session and
 * terminal, the session markers in its environment, and its program path. The readers share one
 * raw file loader and turn a failed read into an empty or false answer. exe_path falls back on
 * root_sshd_exe, and the two paths that fallback can give are also listed in is_terminal_root, so
 * the two lists must change together.
 */
#include "cli/daemon/proc_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/unique_fd.h"
#include "core/procs.h"

namespace procs {
namespace {

std::string proc_file(int pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// Reads to end of file instead of asking for a size first, since /proc files report a size of
// zero. A read interrupted by a signal is retried; on any other error `out` may hold the part read
// so far.
bool read_whole(const std::string& file, std::string& out) {
  out.clear();
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::optional<StatInfo> stat_info(int pid) {
  std::string text;
  if (pid < 1 || !read_whole(proc_file(pid, "stat"), text)) return std::nullopt;
  // The command name (field 2) may hold blanks and parentheses; the fields
  // after its last ")" are plain.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  StatInfo out;
  // For "42 (a) b) S 1 42 42 0" the text after the last ")" gives state "S", ppid 1, pgrp 42,
  // session 42 and tty_nr 0.
  if (!(fields >> state >> out.ppid >> out.pgrp >> out.session >> out.tty_nr)) return std::nullopt;
  return out;
}

bool read_environ(int pid, std::string& buffer) { return read_whole(proc_file(pid, "environ"), buffer); }

std::optional<SessionEnv> session_env(int pid) {
  std::string env;
  if (!read_environ(pid, env)) return std::nullopt;
  SessionEnv out;
  std::string_view rest = env;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // The last entry may lack its NUL; dropping all of `rest` then ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // 16 and 12 are the prefix lengths with the "=", and must follow any change of name.
    if (entry.starts_with("VORO_SESSION_ID=")) out.session_id = std::string(entry.substr(16));
    if (entry.starts_with("VORO_SOCKET=")) out.socket = std::string(entry.substr(12));
  }
  return out;
}

std::optional<std::string> exe_path(int pid) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(proc_file(pid, "exe"), ec);
  if (!ec) return target.string();
  return root_sshd_exe(pid);
}

std::optional<std::string> root_sshd_exe(int pid) {
  std::ifstream status(proc_file(pid, "status"));
  std::string line;
  bool root = false, found = false;
  while (std::getline(status, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("Uid:")) continue;
    std::istringstream words(line.substr(4));
    std::string first;
    words >> first;
    root = first == "0";
    found = true;
    break;
  }
  if (!found || !root) return std::nullopt;
  std::string comm;
  if (!read_whole(proc_file(pid, "comm"), comm)) return std::nullopt;
  // The kernel ends comm with a newline, which would defeat the exact comparisons below.
  std::string_view name = trim(comm);
  if (name == "sshd") return "/usr/sbin/sshd";
  if (name == "sshd-session") return "/usr/lib/openssh/sshd-session";
  return std::nullopt;
}

bool is_terminal_root(std::string_view exe) {
  if (exe.find(".app/Contents/MacOS/") != std::string_view::npos) return true;
  if (exe == "/usr/lib/openssh/sshd-session" || exe == "/usr/libexec/sshd-session" || exe == "/usr/sbin/sshd") {
    return true;
  }
  std::filesystem::path last = std::filesystem::path(exe).filename();
  const std::string& name = last.native();
  if (name.empty() || name == "." || name == ".." || text::lossy_utf8(name) != name) return false;
  return name == "screen" || name == "zellij" || name == "tmux";
}

}  // namespace procs
