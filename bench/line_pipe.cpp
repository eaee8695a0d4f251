/*
 * Runs a child process over two pipes and trades whole lines with it. start spawns the child and
 * hands it to the private constructor, which takes both pipe ends, so the object closes them
 * itself. write_line sends one framed line, while next_line gathers chunks in buffer_ and hands
 * out one line per call, keeping the rest for the next.
 */
#include "bench/line_pipe.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace bench {

Result<LinePipe> LinePipe::start(runner::Command command) {
  // A program that stopped reading must fail the write, not end this one.
  ::signal(SIGPIPE, SIG_IGN);
  Result<runner::Child> child =
      runner::spawn(command, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = -1});
  if (!child) return std::move(child).error().context("could not start " + command.program);
  return LinePipe(std::move(*child));
}

LinePipe::LinePipe(runner::Child child)
    : child_(std::move(child)), in_(child_.take_stdin()), out_(child_.take_stdout()) {}

// The source is left with -1 in both descriptors, so its destructor closes neither pipe.
LinePipe::LinePipe(LinePipe&& other) noexcept
    : child_(std::move(other.child_)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      buffer_(std::move(other.buffer_)),
      scanned_(other.scanned_) {}

LinePipe::~LinePipe() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (child_.pid() > 0 && !child_.try_wait()) {
    child_.kill(SIGKILL);
    (void)child_.wait();
  }
}

Status LinePipe::write_line(std::string_view line) {
  std::string framed(line);
  framed += '\n';
  return runner::write_stdin(in_, framed);
}

Result<std::string> LinePipe::next_line(std::chrono::milliseconds limit) {
  for (;;) {
    // With "ab" scanned and "c\nd" appended, the search resumes at 2, finds 3, returns "abc" and
    // keeps "d".
    if (const std::size_t at = buffer_.find('\n', scanned_); at != std::string::npos) {
      std::string line = buffer_.substr(0, at);
      buffer_.erase(0, at + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Error("no line came within " + std::to_string(limit.count() / 1000) + " s");
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the program's output ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int LinePipe::finish() {
  if (in_ >= 0) ::close(in_);
  // Keeps the destructor from closing the same descriptor number again.
  in_ = -1;
  return child_.wait();
}

}  // namespace bench
