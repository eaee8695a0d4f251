// cli/daemon/procs/proc_info.h: what the daemon reads about another process of this
// machine to tell who is calling it: the fields of /proc/<pid>/stat, the
// session markers in its environment, and the program it runs. Every reader
// answers none (or false) when the file cannot be read; a process that ended
// meanwhile is simply gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace procs {

struct StatInfo {
  int ppid = 0;     // field 4
  int pgrp = 0;     // field 5
  int session = 0;  // field 6
  int tty_nr = 0;   // field 7; 0: no controlling terminal
  bool has_tty() const { return tty_nr != 0; }
};

// The voro markers of a process's environment, each none when absent.
struct SessionEnv {
  std::optional<std::string> session_id;  // VORO_SESSION_ID
  std::optional<std::string> socket;      // VORO_SOCKET
};

// The fields of /proc/<pid>/stat above; none when the file is missing or
// fields 4 to 6 are; a missing terminal number counts as no terminal.
std::optional<StatInfo> stat_info(int pid);
// /proc/<pid>/environ whole into `buffer` (emptied first); false when it
// cannot be opened or read.
bool read_environ(int pid, std::string& buffer);
// VORO_SESSION_ID and VORO_SOCKET of the process (the first of each); none
// when its environment cannot be read or holds no VORO_SESSION_ID.
std::optional<SessionEnv> session_env(int pid);
// The /proc/<pid>/exe link, else root_sshd_exe(pid).
std::optional<std::string> exe_path(int pid);
// For a root-owned sshd whose exe link is closed to us: its program path by
// its name ("sshd" -> "/usr/sbin/sshd", "sshd-session" ->
// "/usr/lib/openssh/sshd-session"); none for anything else.
std::optional<std::string> root_sshd_exe(int pid);
// Whether a program is where the user's terminals start: inside a macOS app
// bundle (".app/Contents/MacOS/"), an SSH server, or screen, zellij or tmux.
bool is_terminal_root(std::string_view exe);

}  // namespace procs
