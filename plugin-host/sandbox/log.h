// plugin-host/sandbox/log.h: an extension's log: the file `log` in its
// folder (kept under 256 KiB plus one entry), or the host's standard error
// in the test mode. Every entry is one time-stamped line of at most 8 KiB of
// text. Writers of one process never interleave.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace sandbox {

class Log {
 public:
  // Writes to `path`, or to standard error after "log: " without one.
  explicit Log(std::optional<std::filesystem::path> path);
  // Appends one entry: the seconds since 1970, a blank and `text` without
  // its trailing white space, cut at 8,192 bytes. Failures are swallowed.
  void write(std::string_view text);

 private:
  void trim_file();

  std::optional<std::filesystem::path> path_;
  std::mutex mu_;
};

}  // namespace sandbox
