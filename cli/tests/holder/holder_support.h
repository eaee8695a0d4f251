// cli/tests/holder/holder_support.h: starting real holder processes in tests.
// The test program itself serves as `voro pty-hold` (as_holder_test.cpp).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/pty_hold.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/wait.h"

namespace holder_test {

inline std::filesystem::path self_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }

struct RunningHolder {
  runner::Child process;
  std::string answer;  // the answer line without its line feed; "" when none
};

// Starts a holder with `input` on its standard input and reads its answer.
inline RunningHolder start_holder(const std::string& input) {
  runner::Command cmd{self_exe().string(), {"pty-hold"}};
  auto child = runner::spawn(cmd, {runner::Stdio::Pipe, runner::Stdio::Pipe, STDERR_FILENO});
  if (!child) return {};
  RunningHolder h{std::move(*child), ""};
  int in = h.process.take_stdin();
  holder::write_all(in, input.data(), input.size());
  ::close(in);
  int out = h.process.take_stdout();
  char c;
  while (::read(out, &c, 1) == 1 && c != '\n') h.answer += c;
  ::close(out);
  return h;
}

// A Spec for `program args...` with this process's PATH, 80x24, the socket
// paths::pty_socket(id) and the folder `dir`.
inline pty_hold::Spec make_spec(const std::string& id, const std::string& program, std::vector<std::string> args,
                                const std::filesystem::path& dir) {
  pty_hold::Spec spec;
  spec.id = id;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = "/";
  const char* path = std::getenv("PATH");
  spec.env = {{"PATH", path ? path : "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
  spec.cols = 80;
  spec.rows = 24;
  spec.socket = paths::pty_socket(id).string();
  spec.dir = dir.string();
  return spec;
}


using test_support::wait_until;

// Reads from `fd` until `needle` shows up, the end, or `limit`; all read.
inline std::string read_until(int fd, const std::string& needle,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The exit code of a wait status, -1 when it did not exit.
inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace holder_test
