#include "core/limits/time.h"

#include <time.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "core/central/unicode.h"

namespace uc = central::uc;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// A whole decimal number of `T`, with an optional leading "+" when `plus`;
// none for anything else (a lone sign, a blank, trailing bytes).
template <typename T>
std::optional<T> whole(std::string_view text, bool plus = true) {
  if (plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t next = text.find(at, from);
    pieces.push_back(text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    if (next == std::string_view::npos) return pieces;
    from = next + 1;
  }
}

// The pieces of `text` between runs of white space.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t space = uc::space_at(text, i)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      i += space;
    } else {
      word += text[i++];
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

namespace times {

std::optional<std::uint64_t> parse_iso8601(std::string_view raw) {
  const std::string_view text = uc::trim(raw);
  const std::size_t cut = text.find_first_of("T ");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> date = split(text.substr(0, cut), '-');
  if (date.size() != 3) return std::nullopt;
  const auto year = whole<std::int64_t>(date[0]);
  const auto month = whole<unsigned>(date[1]);
  const auto day = whole<unsigned>(date[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  std::string_view clock = text.substr(cut + 1);
  std::int64_t offset_min = 0;
  if (const std::size_t zone_at = clock.find_first_of("Zz+-"); zone_at != std::string_view::npos) {
    const std::string_view zone = clock.substr(zone_at);
    clock = clock.substr(0, zone_at);
    if (zone != "Z" && zone != "z") {
      std::string digits;
      for (const char c : zone.substr(1))
        if (c != ':') digits += c;
      if (digits.size() != 4) return std::nullopt;
      for (const char c : digits)
        if (!uc::ascii_digit(c)) return std::nullopt;
      const std::int64_t hours = (digits[0] - '0') * 10 + (digits[1] - '0');
      const std::int64_t minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
      offset_min = (zone.front() == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
  }

  const std::vector<std::string_view> parts = split(clock, ':');
  if (parts.size() < 2) return std::nullopt;
  const auto hour = whole<std::int64_t>(parts[0]);
  const auto minute = whole<std::int64_t>(parts[1]);
  if (!hour || !minute) return std::nullopt;
  std::int64_t second = 0;
  std::int64_t millis = 0;
  if (parts.size() >= 3) {
    std::string_view seconds = parts[2];
    const std::size_t point = seconds.find('.');
    if (point != std::string_view::npos) {
      std::string fraction(seconds.substr(point + 1));
      fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
      for (std::size_t i = 0; i < 3; ++i)
        if (!uc::ascii_digit(fraction[i])) return std::nullopt;
      millis = (fraction[0] - '0') * 100 + (fraction[1] - '0') * 10 + (fraction[2] - '0');
      seconds = seconds.substr(0, point);
    }
    const auto s = whole<std::int64_t>(seconds);
    if (!s) return std::nullopt;
    second = *s;
  }
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || second < 0 || second > 60) return std::nullopt;
  const std::int64_t ms = limits::days_from_civil(*year, *month, *day) * kDayMs +
                          (*hour * 3600 + *minute * 60 + second) * 1000 + millis - offset_min * 60'000;
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace times

namespace limits {

std::int64_t utc_offset_s(std::uint64_t now) {
  const time_t t = static_cast<time_t>(now / 1000);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

unsigned month_of(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (word.starts_with(kMonths[i])) return i + 1;
  return 0;
}

std::optional<std::uint16_t> parse_clock_12h(std::string_view time, std::string_view suffix) {
  const std::size_t colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = whole<unsigned>(time.substr(0, colon));
  const auto minute = whole<unsigned>(time.substr(colon + 1));
  if (!hour || !minute || suffix.size() != 2 || *hour < 1 || *hour > 12 || *minute > 59) return std::nullopt;
  unsigned h = *hour;
  if (suffix == "am") {
    if (h == 12) h = 0;
  } else if (suffix == "pm") {
    if (h != 12) h += 12;
  } else {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(h * 60 + *minute);
}

std::optional<std::uint64_t> parse_reset_phrase(std::string_view text, std::uint64_t now) {
  const std::vector<std::string> w = words(uc::lower(uc::trim(text.substr(0, text.find('(')))));
  if (w.size() != 4 || w[2] != "at" || w[0].size() < 3) return std::nullopt;
  const unsigned month = month_of(w[0].substr(0, 3));
  if (month == 0) return std::nullopt;
  std::string_view day_text = w[1];
  while (!day_text.empty() && !uc::ascii_digit(day_text.back())) day_text.remove_suffix(1);
  const auto day = whole<std::uint32_t>(day_text, false);
  if (!day) return std::nullopt;
  const std::string& clock = w[3];
  if (clock.size() < 3) return std::nullopt;
  for (const char c : clock)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::string hours = clock.substr(0, clock.size() - 2);
  if (hours.find(':') == std::string::npos) hours += ":00";
  const auto minute = parse_clock_12h(hours, std::string_view(clock).substr(clock.size() - 2));
  if (!minute) return std::nullopt;

  const std::int64_t years = static_cast<std::int64_t>(now / kDayMs) * 400 / 146097;
  const std::int64_t offset_ms = utc_offset_s(now) * 1000;
  const std::int64_t floor = static_cast<std::int64_t>(now) - kDayMs;
  std::optional<std::int64_t> best;
  for (const std::int64_t year : {years + 1969, years + 1970, years + 1971}) {
    const std::int64_t at = days_from_civil(year, month, *day) * kDayMs + *minute * 60'000 - offset_ms;
    if (at < floor || at < 0) continue;
    if (!best || at < *best) best = at;
  }
  if (!best) return std::nullopt;
  return static_cast<std::uint64_t>(*best);
}

}  // namespace limits
