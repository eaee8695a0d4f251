// cli/tests/daemon/child.h: real child processes for the daemon's tests. A
// Child is forked to run a body; the body can report numbers (pids, terminal
// numbers) back through a pipe, and the parent waits for them. The child is
// killed and reaped when the handle goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace test_child {

// The writing end a child reports through.
class Report {
 public:
  explicit Report(int fd) : fd_(fd) {}
  void send(long value) const {
    ssize_t ignored = ::write(fd_, &value, sizeof value);
    (void)ignored;
  }

 private:
  int fd_;
};

class Child {
 public:
  // Forks; the child runs `body` and exits with its result. `body` must not
  // return while the test still needs the process (pause() keeps it).
  explicit Child(const std::function<int(const Report&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::_exit(body(Report(fds[1])));
    }
    ::close(fds[1]);
    read_fd_ = fds[0];
  }
  ~Child() {
    if (read_fd_ >= 0) ::close(read_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next number the child reported; none when it ended first.
  std::optional<long> receive() {
    long value;
    std::size_t got = 0;
    while (got < sizeof value) {
      ssize_t n = ::read(read_fd_, reinterpret_cast<char*>(&value) + got, sizeof value - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return value;
  }
  // Waits for the child to end; its wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// Keeps a child alive until it is killed.
inline int park() {
  for (;;) ::pause();
}

// A child that reports 1 once it runs, then waits to be killed.
inline Child parked() {
  return Child([](const Report& r) {
    r.send(1);
    return park();
  });
}

}  // namespace test_child
