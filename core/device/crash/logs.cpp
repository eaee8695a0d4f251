// core/device/crash/logs.cpp: app log lines, their groups and the logs tool's answer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "core/central/unicode.h"
#include "core/device/crash/crash.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace device::crash {
namespace {

// The byte length of the white-space character at `at`, 0 when none.
std::size_t space_len(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  const utf8::Decoded d = utf8::decode(s.substr(at));
  return proto::is_space(d.value) ? d.size : 0;
}

// ASCII bytes are decided here; only a byte of a longer character is decoded.
constexpr bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The lines of a log, counted with memchr: a byte-by-byte count costs more
// than the parse of a line's fields.
std::size_t line_count(std::string_view text) {
  std::size_t n = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (nl == nullptr) break;
    ++n;
    at = static_cast<const char*>(nl) + 1;
  }
  return n;
}

// Each byte's class, so the scans of a line's fields decide an ASCII byte
// with one look-up: a word byte, a space, or the lead of a longer character.
enum : unsigned char { kWordByte, kSpaceByte, kWideByte };
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) {
    classes[c] = c >= 0x80 ? kWideByte : ascii_space(static_cast<unsigned char>(c)) ? kSpaceByte : kWordByte;
  }
  return classes;
}();

std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const unsigned char k = kByteClass[static_cast<unsigned char>(s[at])];
    if (k == kSpaceByte) {
      ++at;
      continue;
    }
    if (k == kWordByte) break;
    const std::size_t n = space_len(s, at);
    if (n == 0) break;
    at += n;
  }
  return at;
}

std::size_t word_end(std::string_view s, std::size_t at) {
  while (at < s.size()) {
    const unsigned char k = kByteClass[static_cast<unsigned char>(s[at])];
    if (k == kSpaceByte || (k == kWideByte && space_len(s, at) != 0)) break;
    ++at;
  }
  return at;
}

// Past the bytes from `at` that are surely inside a word (0x21 to 0x7F),
// eight at a time while eight are left: the first byte that may end the word
// (a space, a control, a byte of a longer character) stops it, found as the
// lowest flagged byte; a borrow only flags bytes above a flagged one.
[[gnu::always_inline]] inline std::size_t plain_run(const char* d, std::size_t at, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  while (at + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, d + at, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    const std::uint64_t stop = (((x - 0x21 * kOnes) & ~x) | x) & kHigh;
    if (stop != 0) return at + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    at += 8;
  }
  return at;
}

// The next word from `at`: its bounds; `at` moves past it. ASCII bytes are
// decided in line; the scans above take over at a longer character. A log
// line has five words read this way, so their loops count.
[[gnu::always_inline]] inline std::string_view next_word(std::string_view s, std::size_t& at) {
  const char* const d = s.data();
  const std::size_t n = s.size();
  std::size_t start = at;
  while (start < n && kByteClass[static_cast<unsigned char>(d[start])] == kSpaceByte) ++start;
  if (start < n && kByteClass[static_cast<unsigned char>(d[start])] == kWideByte) start = skip_space(s, start);
  std::size_t end = plain_run(d, start, n);
  while (end < n && kByteClass[static_cast<unsigned char>(d[end])] == kWordByte) ++end;
  if (end < n && kByteClass[static_cast<unsigned char>(d[end])] == kWideByte) end = word_end(s, end);
  at = end;
  return {d + start, end - start};
}

// Where ": " first stands: each colon is checked by its next byte, as the
// time's colons come first on every line.
std::size_t colon_space(std::string_view line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* at = begin; at < end;) {
    const auto* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<std::size_t>(end - at)));
    if (colon == nullptr || colon + 1 >= end) break;
    if (colon[1] == ' ') return static_cast<std::size_t>(colon - begin);
    at = colon + 1;
  }
  return std::string_view::npos;
}

template <class Fn>
void lines_of(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    at = end + 1;
  }
}

std::string_view level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    default: return "info";
  }
}

std::optional<LogLevel> ios_level(std::string_view w) {
  if (w == "E" || w == "F" || w == "Er" || w == "Fa" || w == "Error" || w == "Fault") return LogLevel::Error;
  if (w == "W" || w == "Warning") return LogLevel::Warning;
  if (w == "I" || w == "In" || w == "Info" || w == "Df" || w == "Db" || w == "Debug" || w == "Default") {
    return LogLevel::Info;
  }
  return std::nullopt;
}

// Copies the kept lines' times and texts into their one buffer. A line's
// time ("DATE TIME", one space between) is no longer than the stretch from
// its date to its time, and its text stands after it, so what a line keeps
// fits in the line and a buffer the size of the log never has to grow.
struct Keeper {
  LogLines out;
  char* at = nullptr;
  std::size_t left = 0;

  explicit Keeper(std::string_view text) : left(text.size()) {
    out.bytes = std::make_unique_for_overwrite<char[]>(text.size());
    at = out.bytes.get();
  }

  std::string_view put(std::string_view a, std::string_view b = {}, bool spaced = false) {
    const std::size_t n = a.size() + b.size() + (spaced ? 1 : 0);
    if (n > left) throw std::length_error("a log line outgrew its buffer");
    char* const start = at;
    if (!a.empty()) std::memcpy(at, a.data(), a.size());
    at += a.size();
    if (spaced) *at++ = ' ';
    if (!b.empty()) std::memcpy(at, b.data(), b.size());
    at += b.size();
    left -= n;
    return {start, n};
  }

  void add(std::string_view date, std::string_view time, std::string_view text, bool system, LogLevel level) {
    // One copy where one space stands between them in the line, as it does
    // in every line logcat writes.
    const bool together = date.data() + date.size() + 1 == time.data() && date.data()[date.size()] == ' ';
    const std::string_view joined =
        together ? put(std::string_view(date.data(), date.size() + 1 + time.size())) : put(date, time, true);
    out.lines.push_back(LogLine{joined, put(text), system, level});
  }
};

}  // namespace

LogLines parse_logcat(std::string_view text) {
  Keeper keep(text);
  keep.out.lines.reserve(line_count(text) + 1);
  lines_of(text, [&](std::string_view line) {
    std::size_t at = 0;
    const std::string_view date = next_word(line, at);
    const std::string_view time = next_word(line, at);
    const std::string_view pid = next_word(line, at);
    const std::string_view tid = next_word(line, at);
    const std::string_view level = next_word(line, at);
    if (level.size() != 1) return;
    LogLevel l;
    switch (level[0]) {
      case 'A': case 'E': case 'F': l = LogLevel::Error; break;
      case 'W': l = LogLevel::Warning; break;
      case 'D': case 'I': case 'V': l = LogLevel::Info; break;
      default: return;
    }
    // The first ": " of the line: it stands past the level unless one of the
    // words before ends with a colon (the level is one letter).
    const bool early = date.ends_with(':') || time.ends_with(':') || pid.ends_with(':') || tid.ends_with(':');
    const std::size_t from = early ? 0 : at;
    const std::size_t colon = colon_space(line.substr(from));
    if (colon == std::string_view::npos) return;
    keep.add(date, time, proto::trim(line.substr(from + colon + 2)), false, l);
  });
  return std::move(keep.out);
}

LogLines parse_ios_log(std::string_view text) {
  Keeper keep(text);
  lines_of(text, [&](std::string_view line) {
    std::size_t at = 0;
    const std::string_view date = next_word(line, at);
    const std::string_view time = next_word(line, at);
    if (time.empty()) return;
    // After the first occurrence of the second word.
    std::size_t pos = line.find(time);
    pos += time.size();
    pos = skip_space(line, pos);
    const std::size_t type_end = word_end(line, pos);
    if (type_end == pos || type_end >= line.size()) return;
    const std::optional<LogLevel> level = ios_level(line.substr(pos, type_end - pos));
    if (!level) return;
    pos = skip_space(line, type_end);
    const std::size_t proc_end = word_end(line, pos);
    if (proc_end == pos || proc_end >= line.size()) return;
    const std::string_view proc_word = line.substr(pos, proc_end - pos);
    const std::string_view process = proc_word.substr(0, proc_word.find('['));
    std::string_view message = line.substr(skip_space(line, proc_end));
    bool system = false;
    if (message.starts_with('[')) {
      if (const std::size_t close = message.find("] ", 1); close != std::string_view::npos) {
        const std::string_view inner = message.substr(1, close - 1);
        system = inner.size() >= 10 && inner.starts_with("com.apple.");
        message = message.substr(close + 2);
      }
    } else if (message.starts_with('(')) {
      if (const std::size_t close = message.find(") ", 1); close != std::string_view::npos) {
        system = message.substr(1, close - 1) != process;
      }
    }
    keep.add(date, time, proto::trim(message), system, *level);
  });
  return std::move(keep.out);
}

std::pair<std::uint32_t, std::string> count_new_errors(const LogLines& lines, std::string_view since) {
  std::uint32_t count = 0;
  std::string_view newest = since;
  for (const LogLine& l : lines) {
    if (!(l.time > since)) continue;
    if (l.level == LogLevel::Error) ++count;
    if (l.time > newest) newest = l.time;
  }
  return {count, std::string(newest)};
}

std::vector<std::string> group_errors(const LogLines& lines, bool include_all,
                                      const std::optional<std::string>& filter) {
  std::optional<std::string> wanted;
  if (filter) wanted = central::uc::lower(*filter);
  std::vector<ErrorGroup> groups;
  // A log of many distinct errors would make a search of the groups per line
  // quadratic: the groups are found by level and text instead.
  std::unordered_map<std::string_view, std::array<std::size_t, 3>> index;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (const LogLine& l : lines) {
    if (!include_all && l.level != LogLevel::Error) continue;
    if (l.text.empty()) continue;
    if (wanted && central::uc::lower(l.text).find(*wanted) == std::string::npos) continue;
    auto [it, fresh] = index.try_emplace(l.text, std::array<std::size_t, 3>{kNone, kNone, kNone});
    std::size_t& slot = it->second[static_cast<std::size_t>(l.level)];
    if (slot != kNone) {
      ++groups[slot].count;
    } else {
      slot = groups.size();
      groups.push_back(ErrorGroup{l.text, l.system, l.level, 1});
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const ErrorGroup& a, const ErrorGroup& b) {
    if (a.level != b.level) return a.level < b.level;
    return !a.system && b.system;
  });
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const ErrorGroup& g : groups) {
    std::string line(level_label(g.level));
    line += " " + std::to_string(g.count) + "× · " + proto::truncate(g.text, 200);
    out.push_back(std::move(line));
  }
  return out;
}

std::string render_logs(const std::optional<CrashReport>& crash, const std::vector<std::string>& groups) {
  std::vector<std::string> out;
  std::size_t bytes = 0;
  if (crash) {
    const std::string block = render_crash(*crash);
    lines_of(block, [&](std::string_view line) {
      out.emplace_back(line);
      bytes += line.size() + 1;
    });
  }
  std::size_t left = 0;
  for (const std::string& g : groups) {
    if (out.size() >= kLogLines) {
      ++left;
      continue;
    }
    if (bytes + g.size() < kLogBytes) {
      out.push_back(g);
      bytes += g.size() + 1;
    } else {
      ++left;
    }
  }
  if (left) out.push_back("… +" + std::to_string(left) + " groups (use filter)");
  if (out.empty()) return "nothing wrong in the log since the app opened";
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '\n';
    text += out[i];
  }
  return text;
}

}  // namespace device::crash
