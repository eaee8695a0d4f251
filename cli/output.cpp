#include "cli/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace output {

Status write(std::string_view text) {
  errno = 0;
  // What the stream still holds goes first; the text then leaves in one
  // write where the stream would have cut a long one in two.
  if (std::fflush(stdout) != 0) return errno_error(tr("writing to standard output"), errno != 0 ? errno : EIO);
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error(tr("writing to standard output"), n < 0 ? errno : EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace output
