// The marks the user's live input leaves on an agent's device record: every
// event is activity, every one but a bare pointer move is the user's touch;
// an agent without a device keeps no record of it. Chords from the live
// view's modifier bits.
#include "cli/daemon/devices/tools/live_input.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/devices/table.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

using In = proto::LiveInput;

std::pair<std::uint64_t, std::uint64_t> marks(const proto::SessionId& agent) {
  devices::DeviceTable& table = devices::table();
  std::lock_guard<std::mutex> lock(table.mu);
  const devices::DeviceEntry* e = devices::find(table, agent);
  return e ? std::pair{e->used_at_ms, e->user_acted_at_ms} : std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

TEST(DeviceLiveInput, AMoveIsActivityButNoTouch) {
  test_support::TempHome home;
  const proto::SessionId agent = proto::SessionId::random();
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    devices::entry(table, agent).device_id = "emulator-5554";
  }
  const auto made = marks(agent);
  while (times::now_ms() <= made.first) std::this_thread::yield();
  In move{In::Mouse{proto::MouseKind::Moved, 10, 10, proto::MouseButton::None, 0, 0, 0}};
  live_input::to_device(nullptr, agent, move);
  const auto [used, touched] = marks(agent);
  EXPECT_GT(used, made.first);
  EXPECT_EQ(touched, made.second);
  while (times::now_ms() <= used) std::this_thread::yield();  // the clock moves on
  live_input::to_device(nullptr, agent, In{In::Text{"a"}});
  EXPECT_GT(marks(agent).second, 0u);
  EXPECT_EQ(marks(agent).second, marks(agent).first);

  // Without a device nothing is marked (or queued).
  const proto::SessionId idle = proto::SessionId::random();
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    devices::entry(table, idle);
  }
  const auto before = marks(idle);
  while (times::now_ms() <= before.first) std::this_thread::yield();
  live_input::to_device(nullptr, idle, In{In::Back{}});
  EXPECT_EQ(marks(idle), before);
}

TEST(DeviceLiveInput, ModifierBitsBecomeAChordInCommandControlOptionShiftOrder) {
  EXPECT_EQ(live_input::key_combo("a", 0), (gesture::KeyCombo{{}, "a"}));
  EXPECT_EQ(live_input::key_combo("z", 1 | 2 | 4 | 8), (gesture::KeyCombo{{227, 224, 226, 225}, "z"}));
  EXPECT_EQ(live_input::key_combo("c", 2), (gesture::KeyCombo{{224}, "c"}));
}

}  // namespace
