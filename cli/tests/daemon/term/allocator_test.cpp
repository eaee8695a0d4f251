#include "cli/daemon/term/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace term {
namespace {

// The output count the ticker sees at each tick, and the ticks that give
// the free pages back.
struct Case {
  const char* name;
  std::vector<std::uint64_t> counts;
  std::vector<bool> due;
};

TEST(GiveBack, OnceABurstHasStoppedForAWholeTick) {
  const std::vector<Case> cases = {
      {"no output ever", {0, 0, 0}, {false, false, false}},
      {"one burst", {3, 3, 3, 3}, {false, true, false, false}},
      {"output that never stops", {1, 2, 3, 4}, {false, false, false, false}},
      {"a burst, a pause, another", {2, 2, 5, 5, 5}, {false, true, false, true, false}},
      {"output resumes at once", {4, 4, 4, 9, 9}, {false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    GiveBack give_back;
    std::vector<bool> due;
    for (std::uint64_t count : c.counts) due.push_back(give_back.due(count));
    EXPECT_EQ(due, c.due) << c.name;
  }
}

}  // namespace
}  // namespace term
