// The automation clock's cadence, driven tick by tick.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/automations/clock.h"

namespace {

// Every step only notes its name in `calls`, so comparing the lists checks the order as well as
// the choice of steps. Save runs on each tick listed; ticks 15 and 30 run the other three before
// it, and 14 and 16 show that the neighbours do not.
TEST(AutomationClock, ReloadsExpiresAndFollowsEveryFifteenthTickBeforeTheSave) {
  std::vector<std::string> calls;
  auto note = [&calls](const char* name) { return [&calls, name](std::uint64_t) { calls.push_back(name); }; };
  automations::ClockSteps steps{note("reload"), note("expire"), note("follow"), note("save")};
  struct Case {
    std::uint64_t tick;
    std::vector<std::string> calls;
  } cases[] = {
      {1, {"save"}},
      {14, {"save"}},
      {15, {"reload", "expire", "follow", "save"}},
      {16, {"save"}},
      {30, {"reload", "expire", "follow", "save"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    automations::clock_tick(c.tick, steps);
    EXPECT_EQ(c.calls, calls) << "tick " << c.tick;
  }
}

}  // namespace
