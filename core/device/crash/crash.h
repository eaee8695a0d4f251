// core/device/crash/crash.h: what a crashed app leaves behind, and the app's
// log, condensed into a few lines an agent can act on: the crash with up to
// eight frames (file:line where the input has them), and equal log lines
// grouped with counts within fixed line and byte budgets. Functions of the
// texts given; nothing here fails or touches files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace device::crash {

struct CrashReport {
  std::string kind;
  std::optional<std::string> reason;
  std::vector<std::string> frames;  // at most 8, innermost first
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

inline constexpr std::size_t kMaxFrames = 8;

// One iOS .ips file (a JSON header line, then the JSON body).
std::optional<CrashReport> parse_crash_report(std::string_view text);
// The last "FATAL EXCEPTION" block of an Android log.
std::optional<CrashReport> parse_android_crash(std::string_view log);
// "crashed 1× · KIND", then the reason and the frames, each after two blanks.
std::string render_crash(const CrashReport& report);
// The message of a threadtime logcat line; other lines unchanged.
std::string_view strip_logcat_prefix(std::string_view line);
// "KIND at FILE:LINE" (or the first word of the kind alone).
std::string crash_headline(const CrashReport& report);

enum class LogLevel : std::uint8_t { Error, Warning, Info };

// The texts view into the buffer of the LogLines that holds the line.
struct LogLine {
  std::string_view time;
  std::string_view text;
  bool system = false;
  LogLevel level = LogLevel::Info;
};

// A log's lines, their times and texts kept in one buffer of their own, so
// that a large log costs no allocation per line and the lines outlive the
// text they were read from. Moving keeps the views valid; copying is not
// offered.
struct LogLines {
  std::vector<LogLine> lines;
  std::unique_ptr<char[]> bytes;

  std::size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  const LogLine& operator[](std::size_t i) const { return lines[i]; }
  std::vector<LogLine>::const_iterator begin() const { return lines.begin(); }
  std::vector<LogLine>::const_iterator end() const { return lines.end(); }
};

struct ErrorGroup {
  std::string_view text;
  bool system = false;
  LogLevel level = LogLevel::Error;
  std::uint32_t count = 1;
};

inline constexpr std::size_t kLogLines = 39;
inline constexpr std::size_t kLogBytes = 2940;

LogLines parse_logcat(std::string_view text);
LogLines parse_ios_log(std::string_view text);
// The error lines newer than `since`, and the newest time seen.
std::pair<std::uint32_t, std::string> count_new_errors(const LogLines& lines, std::string_view since);
// 'error 3× · Failed to load resource', in display order.
std::vector<std::string> group_errors(const LogLines& lines, bool include_all,
                                      const std::optional<std::string>& filter);
// The logs tool's answer.
std::string render_logs(const std::optional<CrashReport>& crash, const std::vector<std::string>& groups);

}  // namespace device::crash
