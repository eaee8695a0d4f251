/*
 * Keeps a second daemon from running for the same home folder and opens the Unix socket that
 * clients connect to. take_lock waits for an exclusive flock, listen_socket replaces a socket file
 * nobody answers on, and accept_client hands out one connection per call. Each result is a
 * descriptor the caller must hold on to, since closing the one from take_lock frees the lock.
 */
#include "cli/daemon/access/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/paths.h"
#include "core/procs.h"

namespace vorod {
namespace {

using Clock = std::chrono::steady_clock;

std::string display(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

// Fills a Unix address; false when the path does not fit.
bool unix_address(const std::filesystem::path& p, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const std::string& raw = p.native();
  // sun_path needs room for the closing NUL, which the memset above supplies, so a path exactly as
  // long as the array is refused too.
  if (raw.empty() || raw.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, raw.data(), raw.size());
  return true;
}

bool something_answers(const sockaddr_un& addr) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

Status bind_private(int fd, const sockaddr_un& addr) {
  // Masking 0177 out of 0777 leaves 0600 from the moment bind creates the file. The umask is
  // process-wide, so it is put back at once, with errno saved first.
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::umask(old);
  if (rc != 0) return errno_error("bind", err);
  return {};
}

}  // namespace

Result<UniqueFd> take_lock(const std::filesystem::path& lock_file, LockTiming timing) {
  UniqueFd fd(::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_error(display(lock_file), errno);
  const Clock::time_point deadline = Clock::now() + timing.wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Another holder gives EWOULDBLOCK and a signal gives EINTR; both lead to another try, while
    // other errors end the wait at once.
    if (errno != EWOULDBLOCK && errno != EINTR) return errno_error(display(lock_file), errno);
    if (Clock::now() > deadline) {
      return Error("a daemon is already running for " + display(paths::voro_home()));
    }
    // sleep_for resumes a sleep that a signal cut short.
    std::this_thread::sleep_for(timing.retry);
  }
  return fd;
}

Result<UniqueFd> listen_socket(const std::filesystem::path& socket) {
  const std::string where = display(socket);
  sockaddr_un addr;
  if (!unix_address(socket, &addr)) {
    return Error(std::strerror(ENAMETOOLONG)).context("could not open " + where);
  }
  // The probe must come before the unlink: removing the file of a live daemon would leave it
  // listening where no client can find it.
  if (something_answers(addr)) return Error("a daemon is already running at " + where);
  ::unlink(socket.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno_error("socket", errno).context("could not open " + where);
  if (Status bound = bind_private(fd.get(), addr); !bound) {
    return std::move(bound).error().context("could not open " + where);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return errno_error("listen", errno).context("could not open " + where);
  }
  // The umask already gave 0600; this only matters where bind ignores it.
  ::chmod(socket.c_str(), 0600);
  return fd;
}

Result<UniqueFd> accept_client(int listener) {
  sockaddr_storage addr;
  socklen_t len;
  int fd;
  do {
    // accept4 overwrites len with the size of the peer address, so each retry has to start from
    // the full buffer size.
    len = sizeof addr;
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error("accept", errno);
  UniqueFd conn(fd);
  if (len >= sizeof(sa_family_t) && addr.ss_family != AF_UNIX) {
    return Error("accept: the peer is not a Unix socket");
  }
  return conn;
}

}  // namespace vorod
