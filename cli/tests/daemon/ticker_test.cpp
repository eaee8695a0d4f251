/*
 * Two working sessions whose last output lies far in the past go into an observed state, one tick
 * runs, and both must come out idle, with a status time from the span of the tick and two recorded
 * changes.
 */
#include "cli/daemon/ticker.h"

#include <gtest/gtest.h>

#include "cli/tests/daemon/observed_state.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

TEST(Ticker, WatchesEverySessionAtTheTimeOfTheTick) {
  test_support::TempHome home;
  test_state::ObservedState observed;
  std::vector<vorod::SessionHandle> quiet;
  for (int i = 0; i < 2; ++i) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.status = proto::Status::Working;
    info.last_output_at = 1;  // long ago: an agent without hooks has ended its turn
    quiet.push_back(observed.add(info));
  }
  // Taken before the tick, so a status_since copied from last_output_at, which is 1, would fail.
  std::uint64_t before = times::now_ms();
  ticker::tick(*observed.state, 1);
  for (const vorod::SessionHandle& s : quiet) {
    proto::SessionInfo info = s->info();
    EXPECT_EQ(info.status, proto::Status::Idle);
    EXPECT_GE(info.status_since, before);
    EXPECT_LE(info.status_since, times::now_ms());
  }
  EXPECT_EQ(observed.changed().size(), 2u);
}

}  // namespace
