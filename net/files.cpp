/*
 * Names the network's shared files and replaces them whole: bytes go to a private temporary file
 * that is then renamed over the target, so a reader sees the old content or the new, never a part.
 * FilesLock serialises threads through one process-wide mutex and processes through flock. Writing
 * does not take the lock, so a caller that changes what it has read must hold a FilesLock across
 * both steps.
 */
#include "net/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "core/unique_fd.h"

namespace net {
namespace {

namespace fs = std::filesystem;

fs::path in_net(std::string_view name) { return paths::voro_home() / "net" / name; }

std::atomic<unsigned> temporary_count{0};

std::mutex& files_mutex() {
  static std::mutex m;
  return m;
}

// The name stays in the target's folder, which keeps the rename within one filesystem. For process
// 4242, the first write of peers.json goes to peers.tmp4242-1 and the next write of any file gets
// -2.
fs::path temporary_for(const fs::path& target) {
  fs::path name = target;
  name.replace_extension("tmp" + std::to_string(::getpid()) + "-" + std::to_string(++temporary_count));
  return name;
}

Result<void> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("write failed", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_temporary(const fs::path& temporary, std::string_view bytes) {
  // Created 0600 from the start: the key must never be readable by others,
  // not even between the write and the change of mode.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno_error("could not create " + temporary.string(), errno);
  if (Result<void> written = write_whole(fd.get(), bytes); !written) {
    return std::move(written).error().context("could not write " + temporary.string());
  }
  // The mode given to open counts only when the file is created, and the umask can narrow it; this
  // sets exactly 0600 on a leftover file too.
  if (::fchmod(fd.get(), 0600) != 0) return errno_error("could not protect " + temporary.string(), errno);
  return {};
}

}  // namespace

fs::path dials_path() { return in_net("dials.json"); }
fs::path peers_path() { return in_net("peers.json"); }
fs::path invites_path() { return in_net("invites.json"); }
fs::path status_path() { return in_net("status.json"); }
fs::path control_path() { return in_net("control.sock"); }
fs::path companion_path() { return in_net("companion.sock"); }
fs::path lock_path() { return in_net(".lock"); }

// The mutex is not recursive, so a thread that already holds a FilesLock must not make a second
// one.
FilesLock::FilesLock() {
  files_mutex().lock();
  const fs::path lock = lock_path();
  std::error_code ec;
  fs::create_directories(lock.parent_path(), ec);
  ::chmod(lock.parent_path().c_str(), 0700);
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;  // unlocked between processes is still better than refusing every change
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FilesLock::~FilesLock() {
  if (fd_ >= 0) ::close(fd_);  // which releases the flock
  files_mutex().unlock();
}

Result<void> write_private(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Error("could not create " + parent.string() + ": " + ec.message());
    ::chmod(parent.c_str(), 0700);
  }
  const fs::path temporary = temporary_for(target);
  Result<void> written = write_temporary(temporary, bytes);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = errno_error("could not replace " + target.string(), errno);
  }
  // Covers a failed write as well as a failed rename, so no partial temporary file stays behind
  // under a name that is not used again by this process.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace net
