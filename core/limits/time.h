// core/limits/time.h: the reset times that agent providers write, read into
// Unix milliseconds: ISO 8601 date-times of their JSON answers (through
// times::parse_iso8601, which core/times.h declares), the reset
// phrase of Claude Code's usage text ("Oct 5 at 3pm (Europe/Paris)") and
// 12-hour clock times. Pure functions of their arguments and of the local
// time zone; a text that does not fit gives no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/chat/texts.h"
#include "core/times.h"

namespace limits {

// Days from 1970-01-01 to a proleptic Gregorian date; neither the month's
// length nor the day's range is checked.
using chat::days_from_civil;

// "7:05" with the suffix "am" or "pm" (compared exactly: callers lower-case)
// as the minute of the day.
std::optional<std::uint16_t> parse_clock_12h(std::string_view time, std::string_view suffix);

// The text after "resets " in a usage line: month, day, "at", clock time
// ("Oct 5 at 3pm", "jan 1st at 6:30am"), with an ignored time-zone name in
// parentheses after it. The year is the one that gives the earliest time
// not more than a day before `now`; the local UTC offset is the one of now.
std::optional<std::uint64_t> parse_reset_phrase(std::string_view text, std::uint64_t now);

// Seconds east of UTC of the local time zone at `now`.
std::int64_t utc_offset_s(std::uint64_t now);

// 1 to 12 for a word beginning with "jan" to "dec" (lower case); 0 otherwise.
unsigned month_of(std::string_view word);

}  // namespace limits
