// core/times.h: instants and spans as the short texts people read ("5 min ago",
// "today at 14:05", "Mar 3", "1 h 30 min"), local clock times for schedules,
// and the span typed for the keep-awake command.
//
// An instant is milliseconds since the Unix epoch (UTC); a span is
// milliseconds. Local time is the process's time zone (TZ), daylight saving
// decided by the C library. Functions that depend on the present take it as
// `now`, so callers pass now_ms() and tests pass a fixed instant. Every text
// goes through i18n::translate except clock(), duration_short() and the
// errors of parse_duration(). Nothing here fails except parse_duration().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace times {

// The wall clock now; 0 when the clock is before 1970.
std::uint64_t now_ms();

// "now", "%{n} min ago", "%{n} h ago" or "%{n} d ago"; never a date. An
// instant after `now` counts as now.
std::string ago(std::uint64_t at, std::uint64_t now);
// The span rounded to the nearest minute in words: "less than 1 min",
// "%{n} min", "%{n} h" or "%{h} h %{m} min".
std::string duration(std::uint64_t span);
// "42s", "5m 07s" or "2h 05m"; never translated.
std::string duration_short(std::uint64_t span);
// The local time as "09:05"; never translated.
std::string clock(std::uint64_t at);

// "Jan" to "Dec" for 0 to 11; lower indexes give "Jan", higher ones "Dec".
std::string month_short(std::int32_t month);
// "Sun" to "Sat" for 0 to 6; anything above 5 gives "Sat".
std::string weekday_short(std::uint8_t weekday);
// "Sunday" to "Saturday" for 0 to 6; anything above 5 gives "Saturday".
std::string weekday_name(std::uint8_t weekday);

// The local short weekday and day of the month: "Mon 3".
std::string weekday_label(std::uint64_t at);
// The local date, "Mar 3", with the year ("Mar 3, 2024") when `at` lies in
// another local year than `now`.
std::string day_month(std::uint64_t at, std::uint64_t now);
// The local date always with its year: "Mar 3, 2024".
std::string full_date(std::uint64_t at);
// "Monday, Mar 3": the full weekday name and day_month(at, now).
std::string weekday_and_date(std::uint64_t at, std::uint64_t now);
// "%{day} at %{time}": the day is "yesterday", "today", "tomorrow", the
// weekday label within six local days, else day_month(); the time is clock().
std::string day_and_time(std::uint64_t at, std::uint64_t now);

// The instant at `minute_of_day` (hour * 60 + minute; larger values spill into
// the next day) on the local date of `at` moved by `days`, seconds 0. A time
// that a daylight-saving change repeats gives its earlier instant; one that
// the change skips gives the instant after the gap (02:30 becomes 03:30). An
// instant before 1970 gives 0.
std::uint64_t local_at(std::uint64_t at, std::int32_t days, std::uint16_t minute_of_day);
// The latest instant not after `now` at which the local clock shows the time.
std::uint64_t last_local(std::uint16_t minute_of_day, std::uint64_t now);
// The earliest instant after `now` at which the local clock shows the time.
std::uint64_t next_local(std::uint16_t minute_of_day, std::uint64_t now);

// A clock time typed by the user ("8:30", "08:30", "8h30", "8 h") as a minute
// of the day; nullopt when the text is not one.
std::optional<std::uint16_t> parse_clock(std::string_view text);
// A typed date ("2025-06-05", "5/6/2025", or "5/6" for its next coming
// occurrence within four years) as the instant of its local midnight; nullopt
// for a date that does not exist or is not one.
std::optional<std::uint64_t> parse_date(std::string_view text, std::uint64_t now);

// The span typed for the keep-awake command: "90m", "2h", "2h30", "1 hour 30
// minutes", at most 24 hours. Fails with "Couldn't read “<text>”: use 90m, 2h
// or 2h30." or "For more than 24 h, use: voro awake always" (untranslated).
Result<std::uint64_t> parse_duration(std::string_view text);

// An ISO 8601 / RFC 3339 instant, as the providers' answers, the registry and
// the Store catalogue write it, in ms since the epoch: "2025-06-01T12:00:00Z",
// a blank for the T, "z", an offset "+02:00" or "+0200", an optional fraction
// of a second (its first three digits are the ms), seconds optional, no zone
// meaning UTC, an optional "+" before the year; the day is not checked against
// the month (31 February is 3 March). None for any other form and for an
// instant before 1970.
std::optional<std::uint64_t> parse_iso8601(std::string_view text);

}  // namespace times
