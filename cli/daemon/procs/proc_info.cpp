#include "cli/daemon/procs/proc_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <sstream>

#include "core/central/text.h"
#include "core/procs.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace procs {
namespace {

std::string proc_file(int pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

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

// A decimal number with an optional sign, the whole word; none otherwise.
std::optional<int> signed_number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  int value = 0;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, value);
  if (word.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The next blank-separated word of `rest`, taken off it; empty at the end.
std::string_view next_word(std::string_view& rest) {
  const char* ws = " \t\r\n\f\v";
  std::size_t b = rest.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    rest = {};
    return {};
  }
  std::size_t e = rest.find_first_of(ws, b);
  std::string_view word = rest.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
  return word;
}

}  // namespace

std::optional<StatInfo> stat_info(int pid) {
  std::string text;
  if (pid < 1 || !read_whole(proc_file(pid, "stat"), text)) return std::nullopt;
  // The command name (field 2) may hold blanks and parentheses; the fields
  // after its last ")" are plain.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Split in place: every connection to the daemon reads its caller's line
  // here, and a string stream's set-up costs more than the split.
  std::string_view rest = std::string_view(text).substr(close + 1);
  next_word(rest);  // the state
  std::string_view ppid = next_word(rest), pgrp = next_word(rest), session = next_word(rest),
                   tty = next_word(rest);
  std::optional<int> parent = signed_number(ppid), group = signed_number(pgrp), sid = signed_number(session);
  if (!parent || !group || !sid) return std::nullopt;
  // The terminal number only adds to what is known: without it the
  // process simply has no terminal.
  return StatInfo{*parent, *group, *sid, signed_number(tty).value_or(0)};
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
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The first of two equal names is the one the process sees.
    if (!out.session_id && entry.starts_with("VORO_SESSION_ID=")) out.session_id = std::string(entry.substr(16));
    if (!out.socket && entry.starts_with("VORO_SOCKET=")) out.socket = std::string(entry.substr(12));
  }
  // A socket alone says nothing about which session the process belongs to.
  if (!out.session_id) return std::nullopt;
  return out;
}

std::optional<std::string> exe_path(int pid) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(proc_file(pid, "exe"), ec);
  if (!ec) return target.string();
  return root_sshd_exe(pid);
}

std::optional<std::string> root_sshd_exe(int pid) {
  const std::string status = versioned::read_bytes_or_none(proc_file(pid, "status")).value_or("");
  bool root = false, found = false;
  for (std::string_view line : text::lines(status)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream words{std::string(line.substr(4))};
    std::string first;
    words >> first;
    root = first == "0";
    found = true;
    break;
  }
  if (!found || !root) return std::nullopt;
  std::string comm;
  if (!read_whole(proc_file(pid, "comm"), comm)) return std::nullopt;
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
