#include "cli/daemon/proxy/pipe_copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace proxy {
namespace {

// A pipe starts at the system's default size; one that a transfer fills
// (about) grows to this, so a large download moves in few calls while the many
// connections that carry small answers hold no more than any pipe. The
// kernel keeps the smaller size when it refuses (the user's pipe quota).
constexpr int kPipeBytes = 1 << 20;
// Small answers (pages, API replies) go through this buffer: one read and
// one send, and no pipe for a connection that never carries more.
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::size_t kLargeRead = 16 * 1024;

Error errno_error() { return Error(std::strerror(errno)); }

Status send_all_raw(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return {};
}

}  // namespace

Result<std::size_t> PipeCopy::through_buffer(int from, int to, std::size_t most) {
  if (!buffer_) buffer_.reset(new char[kBufferBytes]);
  for (;;) {
    const ssize_t n = ::read(from, buffer_.get(), std::min(most, kBufferBytes));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error();
    if (n > 0) VORO_TRY_STATUS(send_all_raw(to, buffer_.get(), static_cast<std::size_t>(n)));
    // A read this large is part of a large transfer: the pipe from now on.
    if (waiting_ && static_cast<std::size_t>(n) >= kLargeRead) buffered_ = waiting_ = false;
    return static_cast<std::size_t>(n);
  }
}

Result<std::size_t> PipeCopy::move(int from, int to, std::size_t most) {
  if (most == 0) return std::size_t{0};
  if (!buffered_ && read_end_.get() < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      buffered_ = true;
      waiting_ = false;
    } else {
      read_end_.reset(ends[0]);
      write_end_.reset(ends[1]);
      const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
      room_ = size > 0 ? static_cast<std::size_t>(size) : 65536;
    }
  }
  if (buffered_) return through_buffer(from, to, most);

  ssize_t in;
  for (;;) {
    in = ::splice(from, nullptr, write_end_.get(), nullptr, std::min(most, room_), SPLICE_F_MOVE);
    if (in >= 0 || errno != EINTR) break;
  }
  if (in < 0) {
    // Nothing is in the pipe: a pair the kernel cannot splice goes by the
    // buffer from here on.
    if (errno == EINVAL || errno == ENOSYS) {
      buffered_ = true;
      waiting_ = false;
      return through_buffer(from, to, most);
    }
    return errno_error();
  }
  // Half the room is full enough: bytes that came in pieces smaller than a
  // page fill the pipe's slots before its bytes.
  if (!grown_ && static_cast<std::size_t>(in) >= room_ / 2) {
    grown_ = true;
    if (const int size = ::fcntl(write_end_.get(), F_SETPIPE_SZ, kPipeBytes); size > 0) {
      room_ = static_cast<std::size_t>(size);
    }
  }
  for (std::size_t left = static_cast<std::size_t>(in); left > 0;) {
    const ssize_t out = ::splice(read_end_.get(), nullptr, to, nullptr, left, SPLICE_F_MOVE);
    if (out < 0 && errno == EINTR) continue;
    if (out < 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The bytes already in the pipe are read out and sent, and later ones
      // go by the buffer.
      buffered_ = true;
      if (!buffer_) buffer_.reset(new char[kBufferBytes]);
      while (left > 0) {
        const ssize_t n = ::read(read_end_.get(), buffer_.get(), std::min(left, kBufferBytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno_error() : Error("the pipe ended early");
        VORO_TRY_STATUS(send_all_raw(to, buffer_.get(), static_cast<std::size_t>(n)));
        left -= static_cast<std::size_t>(n);
      }
      break;
    }
    if (out < 0) return errno_error();
    if (out == 0) return Error("the connection took no more bytes");
    left -= static_cast<std::size_t>(out);
  }
  return static_cast<std::size_t>(in);
}

HoldPipeSignal::HoldPipeSignal() {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  was_blocked_ = sigismember(&old, SIGPIPE) == 1;
  sigset_t pending;
  sigemptyset(&pending);
  was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

HoldPipeSignal::~HoldPipeSignal() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (!was_pending_) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  if (!was_blocked_) ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
}

}  // namespace proxy
