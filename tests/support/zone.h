// tests/support/zone.h: a process time zone for the life of an object, and
// instants written as UTC dates, for tests of local clock times.
#pragma once

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace test_support {

// Puts the process in the time zone `tz` (a name or a POSIX rule) while it
// lives, and back in its own zone after: the variable is put back before the
// zone is read again.
class Zone {
 public:
  explicit Zone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~Zone() {
    env_.reset();
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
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
