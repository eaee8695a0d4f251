// cli/daemon/services/output_log.h: a dev server's output as lines. Each
// service keeps its lines in services/<id>/log (and one older generation in
// log.1), so they outlive daemon restarts, and the newest 2,000 in memory,
// each classed as plain, warning or error when it arrives. While the project
// watchers are on, the error lines also go to a small ring they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/holder/holder_lines.h"
#include "core/proto/services.h"
#include "core/unique_fd.h"

namespace services {

inline constexpr std::size_t kLogLines = 2000;
inline constexpr std::size_t kErrorLines = 64;
inline constexpr std::uint64_t kRotateAt = 2097152;

// Guarded by its service's lock.
struct OutputLog {
  std::deque<proto::LogLine> lines;  // oldest first
  std::deque<std::pair<std::uint64_t, std::string>> errors;
  holder::LineFilter filter;  // the terminal output's unfinished line
  std::filesystem::path folder;
  std::uint64_t total = 0;      // lines pushed (repeats of the last do not count)
  std::uint64_t delivered = 0;  // lines sent to following clients
  std::uint64_t size = 0;       // bytes of "log" as far as known
  UniqueFd file;
  bool last_changed = false;
};

namespace output_log {

// The log of `folder`, its memory refilled from log.1 then log.
void open(OutputLog& log, const std::filesystem::path& folder);
// Writes the line to the file (rotating past 2 MiB) and keeps it in memory.
void append(OutputLog& log, std::uint64_t time, std::string_view text);
// The memory half of append.
void push(OutputLog& log, std::uint64_t time, std::string_view text);
// Terminal output: escape sequences dropped, each finished line appended
// at `time`.
void feed(OutputLog& log, std::string_view bytes, std::uint64_t time);
// The unfinished line appended when it is not blank (at a program's end).
void finish(OutputLog& log, std::uint64_t time);
// The newest line's text; none when there is none.
std::optional<std::string> last_line(const OutputLog& log);
// The texts of the newest `n` lines, oldest first.
std::vector<std::string> tail(const OutputLog& log, std::size_t n);

proto::LogLevel classify(std::string_view text);

// The project watchers' switch: error lines are kept for them only while on.
void set_keep_errors(bool on);
bool keep_errors();

}  // namespace output_log
}  // namespace services
