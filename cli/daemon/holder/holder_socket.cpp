/*
 * Opens Unix stream sockets by path and moves whole buffers over descriptors. Connecting and
 * listening both start from address_of, so a path too long for the address fails before a
 * descriptor exists. Each new descriptor goes straight into a UniqueFd, which closes it on an
 * early error return. Setup failures carry the system's text, while the two transfer functions
 * answer only true or false.
 */
#include "cli/daemon/holder/holder_socket.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

namespace holder {
namespace {

// The system's text for `err` alone: callers add what they were doing.
Error system_error(int err) { return Error(std::strerror(err)); }

Result<sockaddr_un> address_of(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& name = socket.native();
  // The terminating zero needs room too: with Linux's 108-byte sun_path, a path of 107 bytes fits
  // and one of 108 is refused.
  if (name.size() >= sizeof(addr.sun_path)) return system_error(ENAMETOOLONG);
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  return addr;
}

}  // namespace

Result<UniqueFd> connect_unix(const std::filesystem::path& socket, int* err) {
  Result<sockaddr_un> addr = address_of(socket);
  if (!addr) {
    if (err) *err = ENAMETOOLONG;
    return std::move(addr).error();
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (err) *err = errno;
    return system_error(errno);
  }
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int saved = errno;
    if (err) *err = saved;
    return system_error(saved);
  }
  return fd;
}

Result<UniqueFd> listen_unix(const std::filesystem::path& socket) {
  Result<sockaddr_un> addr = address_of(socket);
  if (!addr) return std::move(addr).error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_error(errno);
  // The socket file is made owner-only from its first moment: the process is
  // single-threaded here, so the umask change touches no one else.
  mode_t old_mask = ::umask(0177);
  int rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  int saved = errno;
  ::umask(old_mask);
  if (rc != 0) return system_error(saved);
  if (::chmod(socket.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    // Kept before unlink, which may set errno itself. The file that bind made has to go, or the
    // next bind at this path would fail with EADDRINUSE.
    saved = errno;
    ::unlink(socket.c_str());
    return system_error(saved);
  }
  return fd;
}

Result<std::pair<UniqueFd, UniqueFd>> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return system_error(errno);
  return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

Status set_window_size(int terminal, std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  // Capped before the narrowing matters: 4096 columns give 65536, stored as 65535, where a bare
  // cast would wrap to 0.
  ws.ws_xpixel = static_cast<unsigned short>(std::min<unsigned>(16u * cols, 65535u));
  ws.ws_ypixel = static_cast<unsigned short>(std::min<unsigned>(34u * rows, 65535u));
  if (::ioctl(terminal, TIOCSWINSZ, &ws) != 0) return system_error(errno);
  return {};
}

void set_read_timeout(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The part below a second, in microseconds: 2500 ms becomes 2 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // Starts with send because write has no MSG_NOSIGNAL; ENOTSOCK comes before any byte is written,
  // so switching to write loses and repeats nothing.
  bool socket = true;
  while (size > 0) {
    ssize_t n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exact(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  errno = 0;
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A stream may return fewer bytes than asked for, so the next read continues behind them;
    // after a false return the buffer may be partly filled.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace holder
