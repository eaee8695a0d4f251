/*
 * Builds ssh commands, runs them with a limit and looks after the pid files of ssh processes that
 * outlive one call. ssh_run() extends what ssh_command() gives, lets runner::run() wait for the
 * child and turns a failed run into an Error with one sentence. write_pid_file() and
 * stop_stale_ssh() belong together: the first leaves a decimal pid on disk, the second reads it
 * back and signals that process only if it still looks like the expected ssh.
 */
#include "cli/daemon/machines/ssh.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "cli/daemon/procs/procfs.h"
#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace machines {

// BatchMode stops ssh from asking for a password nobody could type. A silent peer is given up
// after about 3 × 15 = 45 seconds. The destination comes last, so an argument appended after it is
// the remote command.
runner::Command ssh_command(std::string_view destination) {
  runner::Command c;
  c.program = "ssh";
  c.args = {"-o", "BatchMode=yes",          "-o", "ConnectTimeout=10",
            "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
            "-o", "StrictHostKeyChecking=accept-new", std::string(destination)};
  return c;
}

std::string status_text(const runner::Finished& finished) {
  if (finished.code) return "exit status: " + std::to_string(*finished.code);
  if (finished.signal) return "signal: " + std::to_string(*finished.signal);
  return "unknown status";
}

Result<std::string> ssh_run(std::string_view destination, std::string_view remote, int seconds) {
  runner::Command c = ssh_command(destination);
  c.args.emplace_back(remote);
  c.timeout = std::chrono::seconds(seconds);
  c.poll_every = std::chrono::milliseconds(50);
  Result<runner::Finished> ran = runner::run(c);
  if (!ran) return Error(i18n::tr("ssh not found: %{e}", {{"e", ran.error().text()}}));
  if (ran->timed_out) return Error(i18n::tr("the machine did not answer in time"));
  // A child ended by a signal has no code, and an empty optional also differs from 0, so it lands
  // here too.
  if (ran->code != 0) {
    if (std::optional<std::string> line = ssh_error_line(ran->err)) return Error(*line);
    return Error(i18n::tr("ssh exited with %{status}", {{"status", status_text(*ran)}}));
  }
  return text::lossy_utf8(ran->out);
}

void stop_stale_ssh(const std::filesystem::path& pid_file, std::string_view marker) {
  Result<std::optional<std::string>> text = versioned::read_file(pid_file);
  if (!text || !*text) return;
  const std::string_view digits = proto::trim(**text);
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole trimmed text must be one number: "12x", an empty file or an overflowing number
  // returns here and leaves the file in place.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return;
  // kill() reads 0 and negative pids as process groups, so these are never signalled.
  if (pid > 0) {
    if (std::optional<std::vector<std::string>> args = procs::cmdline(pid)) {
      std::string line;
      for (const std::string& a : *args) line += (line.empty() ? "" : " ") + a;
      // ssh by the file name of the line's first word: a wrapper first on
      // PATH (a login's shim, a jump-host script) usually ends in
      // `exec /usr/bin/ssh "$@"`, and the tunnel it left then reads
      // "/usr/bin/ssh …".
      const std::string program = line.substr(0, line.find(' '));
      // The system may have given the pid to another process since, so both the program name and
      // the marker must match before the signal.
      if (std::filesystem::path(program).filename() == "ssh" && line.find(marker) != std::string::npos) {
        ::kill(pid, SIGTERM);
      }
    }
  }
  (void)::unlink(pid_file.c_str());
}

void write_pid_file(const std::filesystem::path& file, pid_t pid) {
  // O_TRUNC matters when the new pid is shorter: 99 written over 12345 would otherwise read 99345.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return;
  const std::string digits = std::to_string(pid);
  (void)!::write(fd.get(), digits.data(), digits.size());
}

std::string read_error_output(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      // Drops the oldest bytes: 65000 held plus 4096 read is 69096, so the first 3560 go.
      if (out.size() > 65536) out.erase(0, out.size() - 65536);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

}  // namespace machines
