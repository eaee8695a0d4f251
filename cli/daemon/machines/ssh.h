// cli/daemon/machines/ssh.h: running the system's ssh for the fleet: the
// command with its fixed options, one remote command with a time limit and
// every failure as one sentence, and stopping a tunnel an earlier daemon
// left. Children go through the process runner (core/runner.h), whose run()
// collects both outputs and kills the child at its limit, so tests can
// answer for ssh and scp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runner.h"

namespace machines {

// ssh -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=15
// -o ServerAliveCountMax=3 -o StrictHostKeyChecking=accept-new <destination>;
// callers append the rest.
runner::Command ssh_command(std::string_view destination);

// Runs `remote` (one argument, read by the remote login shell) and gives its
// standard output (lossy UTF-8, not trimmed), or one sentence: "ssh not
// found: …", "the machine did not answer in time", ssh's or the command's
// last error line, "ssh exited with …".
Result<std::string> ssh_run(std::string_view destination, std::string_view remote, int seconds);

// How a finished child went, for the failure sentences: "exit status: 3",
// "signal: 9".
std::string status_text(const runner::Finished& finished);

// Ends the ssh recorded in `pid_file` when its command line starts with
// "ssh" and holds `marker`; the file goes unless it does not hold a pid.
void stop_stale_ssh(const std::filesystem::path& pid_file, std::string_view marker);

// Records a started ssh's pid in `file` (0600, not through a link), for
// stop_stale_ssh() after a restart; a file that cannot be written is left.
void write_pid_file(const std::filesystem::path& file, pid_t pid);

// What an ssh writes on its error pipe `fd` until its end: the last 64 KiB.
std::string read_error_output(int fd);

}  // namespace machines
