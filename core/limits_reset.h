// core/limits_reset.h: a provider's reset time written without a year
// ("resets Jan 1, 6:00am") turned into a time stamp: the earliest of last
// year's, this year's and next year's date that is not more than 24 hours
// past. Read in the system's local time zone.
#pragma once

#include <cstdint>
#include <optional>

namespace limits {

// `minute` is the minute of the day (0 to 1439); a `day` past the month's
// end runs on into the next month. The local UTC offset is the one at `now`.
std::optional<std::uint64_t> reset_candidate(unsigned month, unsigned day, unsigned minute, std::uint64_t now);

}  // namespace limits
