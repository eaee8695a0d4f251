// The guest's monotonic clock during a call.
#include <gtest/gtest.h>

#include <chrono>

#include "plugin-host/sandbox/call_clock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallClock, ReadsTheTimeSinceTheCallBegan) {
  Clock::time_point start = Clock::now();
  sandbox::CallClock clock(start, start + 10s);
  std::uint64_t now = clock.now();
  EXPECT_LT(now, std::uint64_t(10'000'000'000));  // never the host's uptime
  EXPECT_GE(clock.now(), now);
  EXPECT_EQ(sandbox::CallClock(start + 1h, start + 2h).now(), 0u);
}

TEST(CallClock, TimersNeverSleepPastTheDeadlineByMoreThanSixtyMilliseconds) {
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + 10s;
  sandbox::CallClock clock(start, deadline);
  // Within the deadline: when asked.
  sandbox::Wake soon = clock.after(1'000'000'000);
  EXPECT_LE(soon.at, deadline);
  EXPECT_GE(soon.at, start + 1s);
  // Ten minutes, and a duration whose sum would overflow: the cap.
  EXPECT_EQ(clock.after(600'000'000'000).at, deadline + 60ms);
  EXPECT_EQ(clock.after(UINT64_MAX).at, deadline + 60ms);
  // An instant that has passed fires at once.
  sandbox::Wake past = clock.at(0);
  EXPECT_LE(past.at, Clock::now());
  EXPECT_TRUE(past.ready());
  EXPECT_TRUE(past.fired);
  EXPECT_TRUE(past.ready());
}

TEST(CallClock, AWakeIsNotReadyBeforeItsInstant) {
  sandbox::Wake later{Clock::now() + 1h};
  EXPECT_FALSE(later.ready());
  EXPECT_FALSE(later.fired);
  sandbox::Wake now{Clock::now() + 5ms};
  now.block();
  EXPECT_TRUE(now.ready());
}

}  // namespace
