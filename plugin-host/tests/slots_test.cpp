// Admission of an extension's calls: four at once, each in its own slot.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "plugin-host/sandbox/slots.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallSlots, FourRunAtOnceInSlotsOfTheirOwn) {
  sandbox::Slots slots;
  std::vector<sandbox::Slot> held;
  std::set<int> indices;
  for (int i = 0; i < 4; ++i) {
    auto s = slots.take(Clock::now() + 1s);
    ASSERT_TRUE(s);
    indices.insert(s->index());
    held.push_back(std::move(*s));
  }
  EXPECT_EQ(indices, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(slots.in_flight(), 4);
  // A fifth whose deadline passes first is not admitted.
  Clock::time_point deadline = Clock::now() + 20ms;
  EXPECT_FALSE(slots.take(deadline));
  EXPECT_GE(Clock::now(), deadline);
  held.clear();
  EXPECT_EQ(slots.in_flight(), 0);
}

TEST(CallSlots, AWaitingCallTakesTheSlotThatIsReleased) {
  sandbox::Slots slots;
  std::vector<std::optional<sandbox::Slot>> held;
  for (int i = 0; i < 4; ++i) held.push_back(slots.take(Clock::now() + 1s));
  std::optional<int> got;
  std::thread waiter([&] {
    auto s = slots.take(Clock::now() + 60s);
    if (s) got = s->index();
  });
  int freed = held[2]->index();
  held[2].reset();
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, freed);
  EXPECT_EQ(slots.in_flight(), 3);  // the waiter's slot went with it
}

}  // namespace
