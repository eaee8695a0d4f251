// plugin-host/sandbox/call_clock.cpp
#include "plugin-host/sandbox/call_clock.h"

#include <thread>

namespace sandbox {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kGrace = std::chrono::milliseconds(60);
}  // namespace

bool Wake::ready() {
  if (Clock::now() < at) return false;
  // `fired` limits the yield to the first look after `at`; later looks return true straight away.
  if (!fired) {
    fired = true;
    std::this_thread::yield();
  }
  return true;
}

void Wake::block() {
  std::this_thread::sleep_until(at);
  fired = true;
}

std::uint64_t CallClock::now() const {
  auto since = Clock::now() - start_;
  // A negative difference would become a huge number in the unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Wake CallClock::after(std::uint64_t nanoseconds) const {
  Clock::time_point cap = deadline_ + kGrace;
  Clock::time_point now = Clock::now();
  // Past the cap (and past any overflow of the sum) the cap is what counts.
  auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(cap - now);
  // `room` is known to be positive before the cast, so the unsigned comparison holds.
  if (room.count() <= 0 || nanoseconds >= static_cast<std::uint64_t>(room.count())) return Wake{cap};
  Clock::time_point target = now + std::chrono::nanoseconds(nanoseconds);
  // With the deadline at 100 ms and now at 90, 5 ms wakes at 95, but 30 ms would pass the deadline
  // and wakes at 160.
  return Wake{target <= deadline_ ? target : cap};
}

Wake CallClock::at(std::uint64_t instant) const {
  std::uint64_t current = now();
  return after(instant > current ? instant - current : 0);
}

}  // namespace sandbox
