// core/limits/hit.h: the agent CLIs' "usage limit ... try again at 5:30 PM."
// message read off a terminal screen, and the short time left until a window
// resets ("45 min", "3h 05m", "2d 4h").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace limits {

// The time from which the agent may go on, when `screen` holds the message.
// A clock time alone is today's, even when it has passed (a message still on
// screen after the limit lifted gives a time already handled); "jun 5th, 2026
// 5:30 pm" gives that date, converted with today's UTC offset.
std::optional<std::uint64_t> hit_reset_at(std::string_view screen, std::uint64_t now);

// "less than 1 min" (translated), "45 min", "1h", "3h 05m", "1d", "2d 4h".
std::string time_left(std::uint64_t resets_at, std::uint64_t now);

}  // namespace limits
