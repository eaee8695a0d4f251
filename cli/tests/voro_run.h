// cli/tests/voro_run.h: the built `voro` program run by a test, with the
// test's environment (its VORO_HOME included): once to its end with its
// streams collected, or inside a real pseudo-terminal that the test types
// into and reads from.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runner.h"
#include "core/unique_fd.h"
#include "tests/support/temp_home.h"

namespace voro_run {

struct Ran {
  int code = -1;  // the exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `voro args...` to its end with `input` on its standard input, or the
// null device when there is none; in `cwd` when one is given.
inline Ran run_with_input(const std::vector<std::string>& args, const std::optional<std::string>& input,
                          const std::optional<std::filesystem::path>& cwd = std::nullopt) {
  test_support::TempDir dir("voro-run");
  const auto out_path = dir.path() / "out", err_path = dir.path() / "err";
  UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  runner::SpawnOptions streams;
  if (input) streams.in = runner::Stdio::Pipe;
  streams.out_fd = out.get();
  streams.err_fd = err.get();
  runner::Command command{.program = VORO_BINARY, .args = args};
  if (cwd) command.cwd = *cwd;
  auto child = runner::spawn(command, streams);
  if (!child) return {-1, "", child.error().text()};
  if (input) {
    // A program that ends before reading all of it must not stop the test.
    UniqueFd in(child->take_stdin());
    (void)runner::write_stdin(in.get(), *input);
  }
  const int status = child->wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("out"), dir.read("err")};
}

// Runs `voro args...` to its end, standard input from the null device.
inline Ran run(const std::vector<std::string>& args) { return run_with_input(args, std::nullopt); }
// The same in the folder `cwd`.
inline Ran run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  return run_with_input(args, std::nullopt, cwd);
}

#ifdef VORO_DEV
// Runs the `voro-dev` test client to its end (a minute at most), standard
// input from the null device.
inline Ran dev(const std::vector<std::string>& args) {
  Result<runner::Finished> done = runner::run({VORO_DEV, args, std::nullopt, std::nullopt, std::chrono::seconds(60)});
  if (!done) return {-1, "", done.error().text()};
  return {done->code.value_or(-1), done->out, done->err};
}
#endif

// `voro args...` on a new pseudo-terminal of 100 by 30; killed and reaped
// when the object goes.
class OnTerminal {
 public:
  explicit OnTerminal(const std::vector<std::string>& args) {
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // Everything the child needs is made before the fork: other threads of
    // the test may hold the allocator's lock at that moment.
    std::string program = VORO_BINARY;
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  void type(std::string_view bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // Reads until everything shown so far contains `text`; false at the time-out.
  bool shows(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (screen_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return screen_.find(text) != std::string::npos;
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& screen() const { return screen_; }

  // The exit code once the program ended; -1 at the time-out or when it did
  // not exit normally.
  int exit_code(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      // Keep the terminal drained so the program never blocks on its output.
      shows("\x01never\x01", std::chrono::milliseconds(20));
    }
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

}  // namespace voro_run
