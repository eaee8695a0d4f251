// tests/support/zone.h: a process time zone for the life of an object, and
// instants written as UTC dates, for tests of local clock times.
#pragma once

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace test_support {

// Puts the process in the time zone `tz` (a name or a POSIX rule) while it lives.
class Zone {
 public:
  explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~Zone() { tzset(); }

 private:
  ScopedEnv env_;
};

// Whether the system's time zone data holds the named zone.
inline bool has_zone(const char* name) {
  return std::filesystem::exists(std::string("/usr/share/zoneinfo/") + name);
}

// The instant, in milliseconds, of a UTC date and time.
inline std::uint64_t utc_ms(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::uint64_t>(timegm(&tm)) * 1000;
}

}  // namespace test_support
