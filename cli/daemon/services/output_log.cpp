/*
 * Turns a server's raw output into lines kept both on disk and in memory. feed and finish pass
 * bytes through the line filter to append, which writes "time, tab, text" to the file, offers
 * error lines to the watchers' ring and ends in push, the memory half. open replays the two saved
 * files through push alone, so nothing is written again. Apart from the atomic switch, the state
 * lives in the OutputLog, whose owner must hold the service's lock.
 */
#include "cli/daemon/services/output_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/spin/lines.h"
#include "core/saved_json.h"

namespace services::output_log {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> keeping_errors{false};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void open_file(OutputLog& log) {
  std::error_code ec;
  fs::create_directories(log.folder, ec);
  const fs::path file = log.folder / "log";
  // Measured before the open below can create the file; a file that is not there yet gives an
  // error and counts as 0 bytes.
  const std::uintmax_t size = fs::file_size(file, ec);
  log.size = ec ? 0 : static_cast<std::uint64_t>(size);
  log.file.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

// "+123" or "123"; anything else (or more than 64 bits) reads as 0.
std::uint64_t read_time(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. After 1844674407370955161 a digit of 5
    // still fits, as it gives exactly UINT64_MAX, while a 6 makes the whole text read as 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void refill_from(OutputLog& log, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Text that is not UTF-8 ends the replay of this file; the lines already pushed stay.
    if (!saved_json::is_utf8(line)) return;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    push(log, read_time(std::string_view(line).substr(0, tab)), std::string_view(line).substr(tab + 1));
  }
}

}  // namespace

proto::LogLevel classify(std::string_view text) {
  const std::string lower = lower_ascii(text);
  // Phrases that deny an error are ruled out first, and the text then falls through to the later
  // tests: "no errors, 2 warnings" ends as Warn.
  if (lower.find("error") != std::string::npos && lower.find("0 error") == std::string::npos &&
      lower.find("no error") == std::string::npos && lower.find("without error") == std::string::npos) {
    return proto::LogLevel::Error;
  }
  if (text.find("ERR") != std::string_view::npos || text.find("\u2716") != std::string_view::npos ||
      text.find("\u2717") != std::string_view::npos) {
    return proto::LogLevel::Error;
  }
  if (lower.find("warn") != std::string::npos) return proto::LogLevel::Warn;
  return proto::LogLevel::Info;
}

void open(OutputLog& log, const fs::path& folder) {
  log.folder = folder;
  refill_from(log, folder / "log.1");
  refill_from(log, folder / "log");
  // Replayed lines count as delivered, so a client that starts following gets just what arrives
  // from now on.
  log.delivered = log.total;
  log.last_changed = false;
}

void push(OutputLog& log, std::uint64_t time, std::string_view text) {
  if (!log.lines.empty() && log.lines.back().text == text) {
    ++log.lines.back().repeat;
    // A repeat leaves `total` alone, so a newest line that was already delivered needs this flag
    // to be sent again with its new count. An undelivered one goes out with its count anyway.
    if (log.delivered == log.total) log.last_changed = true;
    return;
  }
  log.lines.push_back(proto::LogLine{time, classify(text), std::string(text), 1});
  ++log.total;
  if (log.lines.size() > kLogLines) log.lines.pop_front();
}

void append(OutputLog& log, std::uint64_t time, std::string_view text) {
  if (log.file.get() < 0) open_file(log);
  // Checked before writing, so the file can pass the limit by the line that crosses it.
  if (log.size > kRotateAt) {
    // The descriptor follows the file through a rename, so without closing and reopening, new
    // lines would go on landing in log.1.
    log.file.reset();
    std::error_code ec;
    fs::rename(log.folder / "log", log.folder / "log.1", ec);
    open_file(log);
    // If the rename failed, the old file has been reopened; counting from 0 puts off the next
    // attempt by another 2 MiB instead of repeating it for each line.
    log.size = 0;
  }
  if (log.file.get() >= 0) {
    const std::string line = std::to_string(time) + "\t" + std::string(text) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(log.file.get(), line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Any other failure gives up on the disk copy; the line still reaches memory below.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    log.size += done;
  }
  if (keep_errors()) {
    const std::string_view t = trimmed(text);
    if (!t.empty() && !spin::error_excerpt(t) && spin::has_error_word(t) && !spin::says_no_errors(t)) {
      if (log.errors.size() >= kErrorLines) log.errors.pop_front();
      log.errors.emplace_back(time, std::string(text));
    }
  }
  push(log, time, text);
}

void feed(OutputLog& log, std::string_view bytes, std::uint64_t time) {
  for (const std::string& line : log.filter.feed(bytes)) append(log, time, line);
}

void finish(OutputLog& log, std::uint64_t time) {
  if (std::optional<std::string> rest = log.filter.finish()) append(log, time, *rest);
}

std::optional<std::string> last_line(const OutputLog& log) {
  if (log.lines.empty()) return std::nullopt;
  return log.lines.back().text;
}

std::vector<std::string> tail(const OutputLog& log, std::size_t n) {
  std::vector<std::string> out;
  const std::size_t from = log.lines.size() > n ? log.lines.size() - n : 0;
  for (std::size_t i = from; i < log.lines.size(); ++i) out.push_back(log.lines[i].text);
  return out;
}

void set_keep_errors(bool on) { keeping_errors.store(on); }
bool keep_errors() { return keeping_errors.load(); }

}  // namespace services::output_log
