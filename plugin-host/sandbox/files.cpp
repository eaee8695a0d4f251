// plugin-host/sandbox/files.cpp
#include "plugin-host/sandbox/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sandbox {

// Replaces a file by filling a temporary one in the same folder and renaming it over the target.
// Each step must succeed before the next, so the target is untouched until the rename.
int replace_through_tmp(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  // `err` is taken by value, so the errno read at the call survives whatever `unlink` sets.
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return err;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal arrived before a byte was written: try again from the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return 0;
}

}  // namespace sandbox
