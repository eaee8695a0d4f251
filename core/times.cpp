/*
 * Converts between instants and the times people read or type: ages, durations, clock times, dates
 * and weekdays. Instants are unsigned milliseconds since 1970 in UTC. Local fields come from
 * localtime_r, and instant_of_wall is the way back from local fields to an instant, so day
 * arithmetic is done on calendar fields and not by adding 24 hours. Functions that depend on the
 * present take it as an argument and read no clock. Parsers report unusable input through an empty
 * optional or an Error, while the formatters clamp odd values and always give a text.
 */
#include "core/times.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/i18n.h"
#include "core/numbers.h"

namespace times {
namespace {

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;

// The local calendar fields of the instant's whole seconds.
std::tm local_fields(std::uint64_t at) {
  std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm tm{};
  // On failure the fields stay zero, but a day of 0 would be normalised to the last day of the
  // previous month, so it is set to 1.
  if (!localtime_r(&seconds, &tm)) tm.tm_mday = 1;
  return tm;
}

// Seconds east of UTC that the local zone uses at a moment.
std::int64_t utc_offset(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Falls back to UTC when the moment can't be converted.
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// The instant at which the local clock shows the calendar fields (normalised
// as timegm does). The fields are read as if they were UTC, which gives plain
// calendar arithmetic; each UTC offset in force near that date then names one
// candidate instant. mktime with an unknown daylight-saving flag would pick
// either instant of a repeated hour depending on its previous call; here a
// repeated time takes its earlier instant and a skipped one the instant after
// the gap (read with the offset before the change). Before 1970 gives 0.
std::uint64_t instant_of_wall(std::tm tm) {
  // The struct is a copy, so normalising it doesn't touch the caller's fields. Callers may pass a
  // day such as 0 or 32 and rely on timegm to carry it over.
  tm.tm_isdst = 0;
  const std::int64_t wall = static_cast<std::int64_t>(timegm(&tm));
  std::int64_t earliest = INT64_MAX;
  std::int64_t after_gap = INT64_MIN;
  // Looking two days to each side samples the offsets before and after a nearby change, even
  // though wall itself is off by the zone's offset.
  for (std::int64_t probe = -2; probe <= 2; ++probe) {
    const std::int64_t offset = utc_offset(wall + probe * 86'400);
    const std::int64_t candidate = wall - offset;
    // A candidate counts only if its own offset is really in force then. If clocks go from +1 to
    // +2 at 01:00 UTC, 02:30 never occurs: 01:30 UTC and 00:30 UTC both fail, and the later one
    // wins, shown as 03:30. When they go back from +2 to +1 at 01:00 UTC, both pass and the
    // earlier 00:30 UTC is taken.
    if (utc_offset(candidate) == offset) earliest = std::min(earliest, candidate);
    after_gap = std::max(after_gap, candidate);
  }
  const std::int64_t seconds = earliest != INT64_MAX ? earliest : after_gap;
  return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds) * 1000;
}

// Pads but never cuts: 7 gives "07" and 123 stays "123". The buffer holds the 20 digits of the
// largest value.
std::string two_digits(std::uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(n));
  return buf;
}

// The whole pattern is translated, not just the month, so a language can put the parts in its own
// order.
std::string date_text(const std::tm& tm, bool with_year) {
  std::string month = month_short(tm.tm_mon);
  if (!with_year) return i18n::translate("%{month} %{day}", {{"month", month}, {"day", tm.tm_mday}});
  return i18n::translate("%{month} %{day}, %{year}",
                         {{"month", month}, {"day", tm.tm_mday}, {"year", tm.tm_year + 1900}});
}

// Local days from `now` to `at`. The half day added before the floor absorbs
// days of 23 or 25 hours around daylight-saving changes.
std::int64_t local_days_between(std::uint64_t now, std::uint64_t at) {
  auto midnight = [](std::uint64_t t) {
    std::tm tm = local_fields(t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return static_cast<std::int64_t>(instant_of_wall(tm));
  };
  std::int64_t shifted = midnight(at) - midnight(now) + static_cast<std::int64_t>(kDay / 2);
  std::int64_t day = static_cast<std::int64_t>(kDay);
  // Division truncates toward zero, so negatives are floored by hand. Yesterday is -24 h + 12 h =
  // -12 h, which must give -1 and not 0. A 23-hour day ahead gives 35 h, which is still 1.
  return shifted >= 0 ? shifted / day : -((-shifted + day - 1) / day);
}

// Compares plain chars, so bytes of multi-byte UTF-8 characters, negative where char is signed,
// don't match.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The search goes on after the inserted text, so a replacement is not scanned again. The text to
// find must not be empty, as it would match everywhere and the loop wouldn't end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// How reading a typed span went; each failure becomes one of the two texts.
enum class Read { Ok, Unreadable, OverLimit };

// An optional "+" then decimal digits only.
Read read_count(std::string_view text, std::uint64_t* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return Read::Unreadable;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Read::Unreadable;
    // Tested before multiplying, since unsigned overflow would wrap silently to a small number.
    // The output is written only on success.
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return Read::OverLimit;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *out = n;
  return Read::Ok;
}

// Reads hours and minutes from a trimmed, lower-cased text without blanks.
Read read_span(std::string text, std::uint64_t* out) {
  // Longer words come first: replacing "hour" before "hours" would leave "hs". So "2hours30min"
  // becomes "2h30m".
  for (std::string_view word : {"hours", "hour", "hrs", "hr"}) replace_all(text, word, "h");
  for (std::string_view word : {"minutes", "minute", "mins", "min"}) replace_all(text, word, "m");

  std::string_view all = text;
  std::size_t h = all.find('h');
  bool has_h = h != std::string_view::npos;
  std::string_view rest = has_h ? all.substr(h + 1) : all;

  std::uint64_t hours = 0;
  // Something must stand before the h: "h30" leaves an empty count, which is unreadable.
  if (has_h) {
    if (Read r = read_count(all.substr(0, h), &hours); r != Read::Ok) return r;
  }
  std::uint64_t minutes = 0;
  if (!rest.empty()) {
    // After hours the m is optional, so "2h30" and "2h30m" mean the same.
    if (rest.back() == 'm') {
      rest.remove_suffix(1);
    } else if (!has_h) {
      return Read::Unreadable;  // a bare number has no unit
    }
    if (Read r = read_count(rest, &minutes); r != Read::Ok) return r;
  }
  // Minutes are limited only beside hours: "90m" is fine, "1h90" isn't.
  if (has_h && minutes > 59) return Read::Unreadable;
  // The order matters: the first test keeps hours * 60 + minutes from overflowing, so the second
  // can compute it and check the step to milliseconds.
  if (hours > (UINT64_MAX - minutes) / 60 || hours * 60 + minutes > UINT64_MAX / kMinute) return Read::OverLimit;
  std::uint64_t span = (hours * 60 + minutes) * kMinute;
  if (span == 0) return Read::Unreadable;
  // Exactly 24 hours is still accepted; "24h1m" is over the limit.
  if (span > kDay) return Read::OverLimit;
  *out = span;
  return Read::Ok;
}

}  // namespace

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string ago(std::uint64_t at, std::uint64_t now) {
  // An instant in the future counts as no time passed and reads as "now", instead of wrapping to a
  // huge age.
  std::uint64_t elapsed = now > at ? now - at : 0;
  if (elapsed < 45'000) return i18n::translate("now");
  // From 45 to 60 seconds the division gives 0, which is raised to 1. Otherwise it rounds down:
  // 119 seconds is still 1 min.
  if (elapsed < kHour) return i18n::translate("%{n} min ago", {{"n", std::max<std::uint64_t>(1, elapsed / kMinute)}});
  if (elapsed < kDay) return i18n::translate("%{n} h ago", {{"n", elapsed / kHour}});
  return i18n::translate("%{n} d ago", {{"n", elapsed / kDay}});
}

std::string duration(std::uint64_t span) {
  // Rounds to the nearest minute before the unit is chosen, so 59 min 30 s reads "1 h" and not "60
  // min". 29,999 ms is still less than a minute and 30,000 is 1 min. The guard stops the addition
  // from wrapping near the maximum.
  std::uint64_t rounded = span > UINT64_MAX - 30'000 ? UINT64_MAX : span + 30'000;
  if (rounded < kMinute) return i18n::translate("less than 1 min");
  if (rounded < kHour) return i18n::translate("%{n} min", {{"n", rounded / kMinute}});
  std::uint64_t hours = rounded / kHour;
  std::uint64_t minutes = rounded / kMinute % 60;
  if (minutes == 0) return i18n::translate("%{n} h", {{"n", hours}});
  return i18n::translate("%{h} h %{m} min", {{"h", hours}, {"m", minutes}});
}

// Rounds down, unlike duration: 59,999 ms is "59s", 61,000 is "1m 01s" and 3,661,000 is "1h 01m".
// The second unit is padded so the width stays steady while it counts.
std::string duration_short(std::uint64_t span) {
  std::uint64_t seconds = span / 1000;
  if (span < kMinute) return std::to_string(seconds) + "s";
  if (span < kHour) return std::to_string(span / kMinute) + "m " + two_digits(seconds % 60) + "s";
  return std::to_string(span / kHour) + "h " + two_digits(seconds % 3600 / 60) + "m";
}

std::string clock(std::uint64_t at) {
  std::tm tm = local_fields(at);
  return two_digits(static_cast<std::uint64_t>(tm.tm_hour)) + ":" + two_digits(static_cast<std::uint64_t>(tm.tm_min));
}

std::string month_short(std::int32_t month) {
  static constexpr std::array<std::string_view, 12> kNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 0, as in std::tm. A value outside the range takes the nearest name instead
  // of reading past the array.
  return i18n::translate(kNames[static_cast<std::size_t>(std::clamp(month, 0, 11))]);
}

std::string weekday_short(std::uint8_t weekday) {
  static constexpr std::array<std::string_view, 7> kNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return i18n::translate(kNames[std::min<std::uint8_t>(weekday, 6)]);
}

std::string weekday_name(std::uint8_t weekday) {
  static constexpr std::array<std::string_view, 7> kNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
  return i18n::translate(kNames[std::min<std::uint8_t>(weekday, 6)]);
}

std::string weekday_label(std::uint64_t at) {
  std::tm tm = local_fields(at);
  // Clamped before the narrowing, because a negative int would turn into a large uint8_t and come
  // out as Saturday.
  return weekday_short(static_cast<std::uint8_t>(std::clamp(tm.tm_wday, 0, 6))) + " " + std::to_string(tm.tm_mday);
}

// Years are compared in local time, so around New Year the year appears or not according to the
// local date, not the UTC one.
std::string day_month(std::uint64_t at, std::uint64_t now) {
  std::tm tm = local_fields(at);
  return date_text(tm, tm.tm_year != local_fields(now).tm_year);
}

std::string full_date(std::uint64_t at) { return date_text(local_fields(at), true); }

std::string weekday_and_date(std::uint64_t at, std::uint64_t now) {
  std::tm tm = local_fields(at);
  return weekday_name(static_cast<std::uint8_t>(std::clamp(tm.tm_wday, 0, 6))) + ", " + day_month(at, now);
}

std::string day_and_time(std::uint64_t at, std::uint64_t now) {
  // Positive means ahead of now. These are calendar days: at 00:10, an instant twenty minutes
  // earlier is already yesterday.
  std::int64_t days = local_days_between(now, at);
  std::string day;
  if (days == -1) {
    day = i18n::translate("yesterday");
  } else if (days == 0) {
    day = i18n::translate("today");
  } else if (days == 1) {
    day = i18n::translate("tomorrow");
  } else if (days >= -6 && days <= 6) {
    // Within six days each way a weekday can occur twice, such as three days ago and four days
    // ahead; the day number in this label tells them apart.
    day = weekday_label(at);
  } else {
    day = day_month(at, now);
  }
  return i18n::translate("%{day} at %{time}", {{"day", day}, {"time", clock(at)}});
}

std::uint64_t local_at(std::uint64_t at, std::int32_t days, std::uint16_t minute_of_day) {
  std::tm tm = local_fields(at);
  // May leave the month, as instant_of_wall carries it over. Moving the day field keeps the wall
  // clock time across a daylight-saving change, which adding 24 hours would not.
  tm.tm_mday += days;
  tm.tm_hour = minute_of_day / 60;
  tm.tm_min = minute_of_day % 60;
  tm.tm_sec = 0;
  return instant_of_wall(tm);
}

std::uint64_t last_local(std::uint16_t minute_of_day, std::uint64_t now) {
  std::uint64_t today = local_at(now, 0, minute_of_day);
  // An instant equal to now counts as the last one, whereas next_local wants a strictly later one,
  // so at that very minute's start the two don't return the same instant.
  return today <= now ? today : local_at(now, -1, minute_of_day);
}

std::uint64_t next_local(std::uint16_t minute_of_day, std::uint64_t now) {
  std::uint64_t today = local_at(now, 0, minute_of_day);
  return today > now ? today : local_at(now, 1, minute_of_day);
}

namespace {

// Digits with at most one leading sign; nullopt for anything else or a value
// outside [lo, hi].
std::optional<std::int64_t> read_number(std::string_view text, bool allow_minus, std::int64_t hi) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Stopping here keeps n far from overflow for the limits in use. One more than hi gets through
    // because a negative number may reach it: with INT32_MAX, -2147483648 is accepted and
    // +2147483648 is refused below.
    if (n > hi + 1) return std::nullopt;
  }
  if (n > hi + (negative ? 1 : 0)) return std::nullopt;
  return negative ? -n : n;
}

// The local midnight of a date when that date exists.
std::optional<std::uint64_t> midnight_of(std::int64_t year, std::int64_t month, std::int64_t day) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  // timegm rewrites its argument, so a copy is normalised and compared: 31 February turns into a
  // day in March and is refused. The year needs no check, since with months up to 12 and days up
  // to 31 an overflow stays within the year.
  std::tm check = tm;
  timegm(&check);
  if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;
  return instant_of_wall(tm);
}

}  // namespace

std::optional<std::uint16_t> parse_clock(std::string_view text) {
  text = trim(text);
  std::size_t mark = text.find_first_of("h:");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view hour_text = trim(text.substr(0, mark));
  std::string_view minute_text = trim(text.substr(mark + 1));
  if (hour_text.empty()) return std::nullopt;
  auto hour = read_number(hour_text, false, 65535);
  // Missing minutes mean the full hour: "9h" gives 540 and "9:30" gives 570. A missing hour is
  // refused above.
  auto minute = minute_text.empty() ? std::optional<std::int64_t>(0) : read_number(minute_text, false, 65535);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return static_cast<std::uint16_t>(*hour * 60 + *minute);
}

// Accepts year-month-day with dashes, or day/month with an optional year with slashes. Three
// dashed pieces are tried first; other texts are split again by slashes.
std::optional<std::uint64_t> parse_date(std::string_view text, std::uint64_t now) {
  text = trim(text);
  auto split = [](std::string_view all, char mark) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
      std::size_t at = all.find(mark, from);
      pieces.push_back(all.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
      if (at == std::string_view::npos) return pieces;
      from = at + 1;
    }
  };
  std::vector<std::string_view> pieces = split(text, '-');
  std::optional<std::int64_t> year, month, day;
  auto read = [](std::string_view piece) { return read_number(trim(piece), true, INT32_MAX); };
  if (pieces.size() == 3) {
    year = read(pieces[0]);
    month = read(pieces[1]);
    day = read(pieces[2]);
    // An unreadable year has to fail at once, because further down an empty year means that none
    // was given. Month and day can wait for the shared range check.
    if (!year) return std::nullopt;
  } else {
    pieces = split(text, '/');
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    day = read(pieces[0]);
    month = read(pieces[1]);
    if (pieces.size() == 3 && !(year = read(pieces[2]))) return std::nullopt;
  }
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  if (year) return midnight_of(*year, *month, *day);
  const std::int64_t this_year = local_fields(now).tm_year + 1900;
  const std::uint64_t today = local_at(now, 0, 0);
  // Without a year, the first such date from today on is taken, today included. Going four years
  // ahead is for 29 February: asked in 2025, it is found in 2028. A day that never exists, like
  // 30/2, fails in all five years.
  for (std::int64_t y = this_year; y <= this_year + 4; ++y) {
    std::optional<std::uint64_t> at = midnight_of(y, *month, *day);
    if (at && (y != this_year || *at >= today)) return at;
  }
  return std::nullopt;
}

Result<std::uint64_t> parse_duration(std::string_view text) {
  std::string_view trimmed = trim(text);
  std::string folded;
  // Inner blanks are dropped too, so "2 H 30" is read as "2h30". The unfolded text is kept for the
  // error message, which quotes what was typed.
  for (char c : trimmed) {
    if (is_space(c)) continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::uint64_t span = 0;
  switch (read_span(std::move(folded), &span)) {
    case Read::Ok: return span;
    case Read::OverLimit: return Error("For more than 24 h, use: voro awake always");
    case Read::Unreadable: break;
  }
  return Error("Couldn't read “" + std::string(trimmed) + "”: use 90m, 2h or 2h30.");
}

}  // namespace times

namespace times {
namespace {

namespace uc = central::uc;

// Signed, unlike kDay: days before 1970 are negative, and an unsigned factor would turn the
// product into a huge positive number.
constexpr std::int64_t kDayMs = 86'400'000;

// Empty pieces are kept, so callers can count separators by the number of pieces, and a text
// without the separator gives one piece.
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

}  // namespace

std::optional<std::uint64_t> parse_iso8601(std::string_view raw) {
  const std::string_view text = uc::trim(raw);
  // A time is required: a date alone has no separator and is refused.
  const std::size_t cut = text.find_first_of("T ");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> date = split(text.substr(0, cut), '-');
  if (date.size() != 3) return std::nullopt;
  const auto year = parse_whole<std::int64_t>(date[0]);
  const auto month = parse_whole<unsigned>(date[1]);
  const auto day = parse_whole<unsigned>(date[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  std::string_view clock = text.substr(cut + 1);
  std::int64_t offset_min = 0;
  // Searched only behind the date, whose own dashes would otherwise look like a negative offset.
  // Without a zone the offset stays 0 and the time is taken as UTC.
  if (const std::size_t zone_at = clock.find_first_of("Zz+-"); zone_at != std::string_view::npos) {
    const std::string_view zone = clock.substr(zone_at);
    clock = clock.substr(0, zone_at);
    if (zone != "Z" && zone != "z") {
      std::string digits;
      // Colons are dropped so "+05:30" and "+0530" read alike. Four digits are needed, so "+05" is
      // refused.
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
  const auto hour = parse_whole<std::int64_t>(parts[0]);
  const auto minute = parse_whole<std::int64_t>(parts[1]);
  if (!hour || !minute) return std::nullopt;
  std::int64_t second = 0;
  std::int64_t millis = 0;
  if (parts.size() >= 3) {
    std::string_view seconds = parts[2];
    const std::size_t point = seconds.find('.');
    if (point != std::string_view::npos) {
      std::string fraction(seconds.substr(point + 1));
      // Padding makes ".5" mean 500 ms and not 5. Digits past the third are ignored, so ".123456"
      // gives 123.
      fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
      for (std::size_t i = 0; i < 3; ++i)
        if (!uc::ascii_digit(fraction[i])) return std::nullopt;
      millis = (fraction[0] - '0') * 100 + (fraction[1] - '0') * 10 + (fraction[2] - '0');
      seconds = seconds.substr(0, point);
    }
    const auto s = parse_whole<std::int64_t>(seconds);
    if (!s) return std::nullopt;
    second = *s;
  }
  // Second 60 is let through for leap seconds and simply runs into the next minute.
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || second < 0 || second > 60) return std::nullopt;
  // The offset is subtracted because it says how far the written clock is ahead of UTC:
  // 1970-01-01T02:00+02:00 is exactly 0. Earlier instants are refused here, not clamped to 0 as in
  // instant_of_wall.
  const std::int64_t ms = chat::days_from_civil(*year, *month, *day) * kDayMs +
                          (*hour * 3600 + *minute * 60 + second) * 1000 + millis - offset_min * 60'000;
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace times
