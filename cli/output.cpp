#include "cli/output.h"

#include <cerrno>
#include <cstdio>

namespace output {

Status write(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    const int failure = errno != 0 ? errno : EIO;
    return errno_error(tr("writing to standard output"), failure);
  }
  return {};
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace output
