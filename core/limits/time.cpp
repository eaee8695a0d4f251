/*
 * Reads provider time text step by step, with the process's time zone as the only outside input.
 * parse_reset_phrase splits the lower-cased phrase into four words, takes month and day from the
 * first two and hands the last to parse_clock_12h. As the phrase names no year, it then tries
 * three and keeps the earliest acceptable one.
 */
#include "core/limits/time.h"

#include <time.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "core/central/unicode.h"
#include "core/numbers.h"

namespace uc = central::uc;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// The pieces of `text` between runs of white space.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t space = uc::space_at(text, i)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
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

namespace limits {

std::int64_t utc_offset_s(std::uint64_t now) {
  const time_t t = static_cast<time_t>(now / 1000);
  struct tm local {};
  // Without a usable local time the zone counts as UTC.
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

unsigned month_of(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  // A prefix is enough, so "jun" and "june" both give 6.
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (word.starts_with(kMonths[i])) return i + 1;
  return 0;
}

std::optional<std::uint16_t> parse_clock_12h(std::string_view time, std::string_view suffix) {
  const std::size_t colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_whole<unsigned>(time.substr(0, colon));
  const auto minute = parse_whole<unsigned>(time.substr(colon + 1));
  if (!hour || !minute || suffix.size() != 2 || *hour < 1 || *hour > 12 || *minute > 59) return std::nullopt;
  unsigned h = *hour;
  if (suffix == "am") {
    // Twelve is the start of each half day: "12:05 am" is minute 5 and "12:05 pm" minute 725.
    if (h == 12) h = 0;
  } else if (suffix == "pm") {
    if (h != 12) h += 12;
  } else {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(h * 60 + *minute);
}

std::optional<std::uint64_t> parse_reset_phrase(std::string_view text, std::uint64_t now) {
  // Without a parenthesis find gives npos, and substr then keeps the whole text.
  const std::vector<std::string> w = words(uc::lower(uc::trim(text.substr(0, text.find('(')))));
  if (w.size() != 4 || w[2] != "at" || w[0].size() < 3) return std::nullopt;
  const unsigned month = month_of(w[0].substr(0, 3));
  if (month == 0) return std::nullopt;
  std::string_view day_text = w[1];
  while (!day_text.empty() && !uc::ascii_digit(day_text.back())) day_text.remove_suffix(1);
  const auto day = parse_whole<std::uint32_t>(day_text, false);
  if (!day) return std::nullopt;
  const std::string& clock = w[3];
  if (clock.size() < 3) return std::nullopt;
  // The am or pm is cut off by byte count below, which fits only ASCII text.
  for (const char c : clock)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::string hours = clock.substr(0, clock.size() - 2);
  // A bare hour gets its minutes: "3pm" leaves "3", which becomes "3:00" and then minute 900.
  if (hours.find(':') == std::string::npos) hours += ":00";
  const auto minute = parse_clock_12h(hours, std::string_view(clock).substr(clock.size() - 2));
  if (!minute) return std::nullopt;

  // 400 Gregorian years have 146,097 days, which makes this an estimate of the years since 1970
  // that can be off near New Year; the neighbouring years are tried for that reason. On 31
  // December 2025 (day 20,453) it gives 55, so 2024 to 2026 are tried and "jan 2" lands in 2026.
  const std::int64_t years = static_cast<std::int64_t>(now / kDayMs) * 400 / 146097;
  const std::int64_t offset_ms = utc_offset_s(now) * 1000;
  // The day of grace keeps a reset that has just passed in its own year instead of moving it to
  // the next.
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
