// The device tools' operations on one agent's entry and the view the apps
// get of it.
#include "cli/daemon/devices/table.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

// The table is not cleared between tests, so each test that uses it takes its own n.
proto::SessionId agent(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[15] = n;
  return id;
}

// The copy is made under the lock and can be read freely afterwards. It is a snapshot, so later
// changes need another call. An agent without an entry gets one.
devices::DeviceEntry copy_of(const proto::SessionId& id) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  return devices::entry(t, id);
}

void edit(const proto::SessionId& id, const std::function<void(devices::DeviceEntry&)>& change) {
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  change(devices::entry(t, id));
}

TEST(DeviceTable, ANoticeIsTakenOnce) {
  const proto::SessionId a = agent(1);
  edit(a, [](devices::DeviceEntry& e) {
    e.notice = "this agent's iPhone had been deleted outside Voro, so I created another one";
    // Cleared so that the true seen below can only come from take_note, which marks the entry when
    // it removes the notice.
    e.changed = false;
  });
  EXPECT_EQ(devices::take_note(a), "this agent's iPhone had been deleted outside Voro, so I created another one");
  EXPECT_TRUE(copy_of(a).changed);
  EXPECT_EQ(devices::take_note(a), std::nullopt);
}

TEST(DeviceTable, BusyTellsWhetherTheUserActedAndWhetherToReopen) {
  const proto::SessionId a = agent(2);
  devices::BusyStart fresh = devices::start_call(a);  // creates the entry
  EXPECT_FALSE(fresh.touched);
  EXPECT_FALSE(fresh.parked);
  EXPECT_TRUE(copy_of(a).busy);

  edit(a, [](devices::DeviceEntry& e) {
    e.phase = proto::LivePhase::Parked;
    // The user acted after the agent was last done (2000 against 1000), which is what touched
    // reports.
    e.user_acted_at_ms = 2000;
    e.agent_done_at_ms = 1000;
  });
  devices::BusyStart parked = devices::start_call(a);
  EXPECT_TRUE(parked.touched);
  EXPECT_FALSE(parked.parked);  // no device to reopen yet
  edit(a, [](devices::DeviceEntry& e) { e.device_id = "UDID-1"; });
  // Parked is reported only when the phase is Parked and there is a device id, since without one
  // there is nothing to reopen.
  EXPECT_TRUE(devices::start_call(a).parked);

  devices::set_handoff(a, "q1", "log in for me");
  ASSERT_TRUE(copy_of(a).handoff);
  EXPECT_EQ(copy_of(a).handoff->reason, "log in for me");
  devices::end_handoff(a);
  EXPECT_FALSE(copy_of(a).handoff);
  // The user's action is no longer reported, although the test itself changed neither time: the
  // calls since then have settled it.
  EXPECT_FALSE(devices::start_call(a).touched);
}

TEST(DeviceTable, TheViewOfAFreshEntryAndOfAModel) {
  // A local entry that is not in the table, so no lock is needed. Without a model the view falls
  // back to an iPhone-like screen of 402x874 points at scale 3.
  devices::DeviceEntry e;
  device::DeviceState fresh = devices::state_view(e, true);
  EXPECT_EQ(fresh.model, "");
  EXPECT_EQ(fresh.os, "");
  EXPECT_EQ(fresh.id, "");
  EXPECT_EQ(fresh.points, (std::pair<std::uint16_t, std::uint16_t>{402, 874}));
  EXPECT_EQ(fresh.scale, 3.0F);
  EXPECT_EQ(fresh.radius, 0.0F);
  EXPECT_EQ(fresh.bezel, 12.0F);
  EXPECT_TRUE(fresh.view_only);

  e.model = device::DeviceModel{.id = "p9", .name = "Pixel 9", .os = "15", .points = {412, 915}, .scale = 2.625F,
                                .radius = 40, .bezel = 10};
  e.platform = device::Platform::Android;
  e.device_id = "emulator-5554";
  e.app = devices::AppRecord{.id = "com.example", .name = "Example"};
  device::DeviceState android = devices::state_view(e, true);
  EXPECT_EQ(android.model, "Pixel 9");
  // The entry's own os is still empty, so the model's is shown. Once e.os is set below, it wins
  // over the model's "15".
  EXPECT_EQ(android.os, "15");
  EXPECT_EQ(android.id, "emulator-5554");
  EXPECT_EQ(android.points.first, 412);
  EXPECT_FALSE(android.view_only);  // never for an Android device
  EXPECT_FALSE(android.app);        // an app record without a state is not shown

  e.os = "15 beta";
  e.app->state = device::AppState::Crashed;
  device::DeviceState with_app = devices::state_view(e, false);
  EXPECT_EQ(with_app.os, "15 beta");
  ASSERT_TRUE(with_app.app);
  EXPECT_EQ(with_app.app->state, device::AppState::Crashed);
}

}  // namespace
