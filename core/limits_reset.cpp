// core/limits_reset.cpp: reset-time candidates.
#include "core/limits_reset.h"

#include <time.h>

#include <chrono>

namespace limits {
namespace {

constexpr std::int64_t kDayMs = 86400000;

// Days from 1970-01-01 to the first of `month`, plus `day` - 1, proleptic Gregorian.
std::int64_t days_from_epoch(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days first{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(1)};
  return first.time_since_epoch().count() + static_cast<std::int64_t>(day) - 1;
}

// Seconds east of UTC of the local time zone at `now`.
std::int64_t utc_offset_s(std::uint64_t now) {
  const time_t t = static_cast<time_t>(now / 1000);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

std::optional<std::uint64_t> reset_candidate(unsigned month, unsigned day, unsigned minute, std::uint64_t now) {
  if (month < 1 || month > 12) return std::nullopt;
  const std::int64_t days = static_cast<std::int64_t>(now / kDayMs);
  // A year's length on average; near 1 January this may give the year before.
  const int middle = 1970 + static_cast<int>(days * 400 / 146097);
  const std::int64_t offset_ms = utc_offset_s(now) * 1000;
  const std::int64_t floor = static_cast<std::int64_t>(now) - kDayMs;
  for (int year : {middle - 1, middle, middle + 1}) {
    const std::int64_t at = days_from_epoch(year, month, day) * kDayMs + static_cast<std::int64_t>(minute) * 60000 - offset_ms;
    if (at >= floor && at >= 0) return static_cast<std::uint64_t>(at);
  }
  return std::nullopt;
}

}  // namespace limits
