// The tidying of devices left to delete and of molds, in-process against a
// fakedev Mac.
#include "cli/daemon/devices/life.h"

#include <gtest/gtest.h>

#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/table.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

devices::SavedDev iphone(const std::string& udid) {
  devices::SavedDev d;
  d.platform = "ios";
  d.udid = udid;
  return d;
}

class DeviceLife : public ::testing::Test {
 protected:
  // The environment has to be in the state before `bench_info`, so that the check looks at the
  // fake Mac. The table is cleared afterwards, and again in the destructor, because it is shared
  // by the whole process.
  DeviceLife() : mac_(VORO_FAKEDEV), state_(std::make_shared<vorod::DaemonState>()) {
    state_->login_env = mac_.env();
    t_ = devices::bench_info(*state_);
    clear();
  }
  ~DeviceLife() override { clear(); }
  static void clear() {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
    t.doomed.clear();
    t.goldens.clear();
  }
  std::vector<std::string> deleted() const {
    std::vector<std::string> out;
    for (const auto& argv : mac_.argv_log()) {
      // Matches `xcrun simctl delete <udid>`; the length test comes first because index 3 is read.
      if (argv.size() >= 4 && argv[1] == "simctl" && argv[2] == "delete") out.push_back(argv[3]);
    }
    return out;
  }

  test_support::TempHome home_;
  test_support::FakeMac mac_;
  vorod::StateHandle state_;
  devices::ToolchainHandle t_;
};

// Has to be a simulator that fakedev lists, since the doomed test expects it to be found and
// deleted.
const std::string kListed = "5D1E0A77-1111-4222-8333-944455566678";

TEST_F(DeviceLife, DoomedIphonesAreDeletedWhenListedDroppedWhenGoneAndKeptWithoutAListing) {
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.doomed = {iphone(kListed), iphone("GONE"), devices::SavedDev{.platform = "android", .port = 5554}};
  }
  // Without a listing nobody can tell whether an iPhone still exists, so both iPhone records wait
  // for the next try.
  devices::retry_doomed(*state_, std::nullopt);
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    ASSERT_EQ(2u, t.doomed.size());  // the emulator record, whose process is not ours, is dropped
  }
  EXPECT_TRUE(deleted().empty());
  Result<readiness::SimList> listing = ios::list_simulators(*t_);
  ASSERT_TRUE(listing);
  devices::retry_doomed(*state_, *listing);
  // `GONE` is not in the listing, so its record is dropped without a delete command.
  EXPECT_EQ(std::vector<std::string>{kListed}, deleted());
  // Reads the saved file back, since an emptied list in memory alone would bring the records back
  // after a restart.
  EXPECT_EQ(std::string::npos, devices::render(devices::load()).find("doomed"));
}

TEST_F(DeviceLife, MoldsGoWhenTheirSimulatorIsLostAndStayWhileTheirRuntimeIsInstalled) {
  readiness::SimList listing;
  listing.runtimes = {readiness::SimRuntime{.identifier = "rt.18"}};
  listing.devices = {readiness::SimDevice{.udid = "KEPT-UNAVAILABLE", .runtime = "rt.18", .available = false},
                     readiness::SimDevice{.udid = "IOS-REMOVED", .runtime = "rt.17", .available = false},
                     readiness::SimDevice{.udid = "FINE", .runtime = "rt.18", .available = true}};
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    // Four fates: `a` is unavailable but its runtime `rt.18` is installed, so it stays; `b` needs
    // `rt.17`, which is gone, so it is deleted and dropped; `c` is fine; `d` is not listed at all,
    // so only its record goes.
    t.goldens = {{"a", "KEPT-UNAVAILABLE"}, {"b", "IOS-REMOVED"}, {"c", "FINE"}, {"d", "DELETED-BY-HAND"}};
  }
  devices::prune_molds(*state_, listing);
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "KEPT-UNAVAILABLE"}, {"c", "FINE"}}), t.goldens);
  // One command only: for `d` there is no simulator left to delete.
  EXPECT_EQ(std::vector<std::string>{"IOS-REMOVED"}, deleted());
}

TEST_F(DeviceLife, ParkingWithoutADeviceChangesNothingAndDetachSaysWhatWasThere) {
  const proto::SessionId agent = proto::SessionId::random();
  devices::park(agent, t_, proto::LivePhase::Closed);
  // Parking an agent without a device must not even write the saved table.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "devices.json"));
  EXPECT_FALSE(devices::detach(agent));
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    devices::DeviceEntry& e = devices::entry(t, agent);
    e.device_id = kListed;
    e.phase = proto::LivePhase::Live;
    // The text is no real picture, only the two bytes a JPEG starts with and a word; it shows that
    // the frame's bytes reach `park.jpg` unchanged.
    e.frame = devices::Frame{std::make_shared<const std::string>("\xFF\xD8jpeg"), 1, 1};
  }
  devices::park(agent, t_, proto::LivePhase::Closed);
  EXPECT_EQ("\xFF\xD8jpeg", home_.read("devices/" + agent.text() + "/park.jpg"));
  std::optional<devices::Detached> was = devices::detach(agent);
  ASSERT_TRUE(was);
  // Parking keeps the device id in the record, so a detach after it can still hand the id back.
  EXPECT_EQ(kListed, was->device_id);
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  // The detach leaves the entry in the table, emptied and marked as changed.
  EXPECT_EQ(proto::LivePhase::Empty, devices::entry(t, agent).phase);
  EXPECT_TRUE(devices::entry(t, agent).changed);
}

}  // namespace
