/*
 * Times `cat` writing a file into a fresh pseudo-terminal while the parent only drains the master
 * side. The clock starts before the fork and stops when the read loop ends, so starting the child
 * counts and reaping it does not.
 */
#include "bench/pty_floor.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/unique_fd.h"

namespace pty_floor {

Result<Run> cat_file(const std::filesystem::path& file, int columns, int rows) {
  return cat_file(file, columns, rows, {});
}

Result<Run> cat_file(const std::filesystem::path& file, int columns, int rows,
                     const std::function<void(std::string_view)>& each) {
  winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  const std::string path = file.string();
  const harness::Clock::time_point start = harness::Clock::now();
  int master_fd = -1;
  const pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &size);
  if (pid < 0) return errno_error("forkpty", errno);
  // The child never gets past this block: if exec fails it leaves with 127, which the status check
  // at the end turns into an Error.
  if (pid == 0) {
    ::execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  UniqueFd master(master_fd);
  Run run;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(master.get(), buf.data(), buf.size());
    if (n > 0) {
      run.bytes_read += static_cast<std::size_t>(n);
      if (each) each(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the child closed its side
  }
  run.elapsed = harness::Clock::now() - start;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The number in the message is the raw wait status, not the exit code: on Linux an exit with 127
  // reads 32512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("cat ended with status " + std::to_string(status));
  return run;
}

}  // namespace pty_floor
