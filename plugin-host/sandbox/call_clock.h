// plugin-host/sandbox/call_clock.h: the guest's monotonic clock during one
// call. It reads the time since the call began (never the host's uptime),
// and its timers never sleep past the call's deadline by more than 60 ms, so
// that the guest comes back to running code, where the deadline ends it.
#pragma once

#include <chrono>
#include <cstdint>

namespace sandbox {

// A timer of the call clock: the instant it fires and whether it did.
struct Wake {
  std::chrono::steady_clock::time_point at;
  bool fired = false;

  // Ready once `at` has passed and it fired; the first look after `at` marks
  // it fired and yields once, so that other work runs before it reports.
  bool ready();
  // Sleeps until `at`, then is ready.
  void block();
};

class CallClock {
 public:
  CallClock(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point deadline)
      : start_(start), deadline_(deadline) {}

  // Nanoseconds since the call began (0 if the host clock reads earlier).
  std::uint64_t now() const;
  static constexpr std::uint64_t resolution() { return 1; }
  // A timer that fires after `nanoseconds`, or at the deadline plus 60 ms
  // when that comes first.
  Wake after(std::uint64_t nanoseconds) const;
  // A timer for the call-clock instant `instant` (at once when it passed).
  Wake at(std::uint64_t instant) const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace sandbox
