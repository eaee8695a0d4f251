// The device table's saved form (devices.json), the scratch entry of a
// retired agent, and the copies the device code hands out.
#include <gtest/gtest.h>

#include "cli/daemon/devices/file.h"
#include "cli/daemon/devices/table.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

// The same n gives an equal id, which the tests rely on when they call this again to look an entry
// up. Ids differ in the last byte only.
proto::SessionId agent(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[0] = 0xd0;
  id.bytes[15] = n;
  return id;
}

// A clean table for the test, left clean.
struct CleanTable {
  // devices::table() is shared by the tests of this process, so entries left by one would show up
  // in the saved text of another.
  CleanTable() { reset(); }
  ~CleanTable() { reset(); }
  // Takes t.mu, which is not recursive, so a CleanTable must not be made or destroyed while the
  // caller holds it. The tests that lock for their whole length declare the lock after the
  // CleanTable; it is then destroyed first, and the destructor can lock again.
  static void reset() {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
    t.retired.clear();
    t.doomed.clear();
    t.goldens.clear();
  }
};

TEST(DevicesSave, KeysInOrderAndEmptyValuesLeftOut) {
  test_support::TempHome home;
  CleanTable clean;
  devices::DeviceTable& t = devices::table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    devices::save(t);
  }
  // With nothing to save, goldens and agents still appear as empty objects, while doomed is left
  // out.
  EXPECT_EQ("{\n  \"v\": 1,\n  \"goldens\": {},\n  \"agents\": {}\n}\n", devices::render(devices::load()));
  {
    std::lock_guard<std::mutex> lock(t.mu);
    // The platform is not set here, and the saved text says "ios": that is the default of a new
    // entry.
    devices::DeviceEntry& phone = devices::entry(t, agent(2));
    phone.device_id = "UDID-2";
    // Only the id reaches the file, as "model"; the display name is not saved.
    phone.model = device::DeviceModel{.id = "type.iPhone-16", .name = "iPhone 16"};
    phone.runtime = "rt.iOS-18-2";
    phone.os = "iOS 18.2";
    phone.app = devices::AppRecord{.id = "com.example.app", .name = "Example", .exec = "Example",
                                   .path = std::filesystem::path("/b/Example.app"), .launched_at = 77};
    // Entered after agent(2) but expected before it, which shows that the file is ordered by id
    // and not by insertion.
    devices::DeviceEntry& droid = devices::entry(t, agent(1));
    droid.platform = device::Platform::Android;
    droid.device_id = "emulator-5556";
    droid.model_text = "Pixel 8";  // read back before its model was found again
    droid.avd = "Pixel_8";
    droid.port = 5556;
    // An Android app's id is saved as "package", an iOS app's as "app". The name, path and launch
    // time are empty here and so leave no keys.
    droid.app = devices::AppRecord{.id = "com.example.droid"};
    droid.log_errors = 3;
    (void)devices::entry(t, agent(3));  // no device: not saved
    t.goldens["type.iPhone-16@rt.iOS-18-2"] = "MOLD";
    devices::SavedDev doomed;
    doomed.platform = "ios";
    doomed.udid = "OLD";
    // The doomed list does not follow the rule for agents: its empty model is written as "model":
    // "".
    t.doomed.push_back(doomed);
    devices::save(t);
  }
  const std::string a = agent(1).text(), b = agent(2).text();
  // The Android entry has no "udid" although its device_id is set; its avd and port are what is
  // saved.
  EXPECT_EQ("{\n  \"v\": 1,\n  \"goldens\": {\n    \"type.iPhone-16@rt.iOS-18-2\": \"MOLD\"\n  },\n  \"agents\": {\n"
            "    \"" + a + "\": {\n      \"platform\": \"android\",\n      \"model\": \"Pixel 8\",\n"
            "      \"avd\": \"Pixel_8\",\n      \"port\": 5556,\n      \"package\": \"com.example.droid\",\n"
            "      \"log_errors\": 3\n    },\n"
            "    \"" + b + "\": {\n      \"platform\": \"ios\",\n      \"udid\": \"UDID-2\",\n"
            "      \"model\": \"type.iPhone-16\",\n      \"runtime\": \"rt.iOS-18-2\",\n      \"os\": \"iOS 18.2\",\n"
            "      \"app\": \"com.example.app\",\n      \"app_path\": \"/b/Example.app\",\n      \"exec\": \"Example\",\n"
            "      \"app_name\": \"Example\",\n      \"launched_at\": 77\n    }\n  },\n"
            "  \"doomed\": [\n    {\n      \"platform\": \"ios\",\n      \"udid\": \"OLD\",\n      \"model\": \"\"\n    }\n  ]\n}\n",
            home.read("devices.json"));
  // What it wrote reads back the same.
  EXPECT_EQ(devices::render(devices::load()), home.read("devices.json"));
}

TEST(DevicesSave, AFailedWriteIsLoggedAndTheTableKept) {
  test_support::TempHome home;
  CleanTable clean;
  // A folder at this path makes the write fail even for root, whom file permissions would not
  // stop.
  std::filesystem::create_directories(paths::voro_home() / "devices.json");  // a folder in its place
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  devices::entry(t, agent(1)).device_id = "UDID";
  devices::save(t);
  EXPECT_EQ("UDID", devices::entry(t, agent(1)).device_id);
}

TEST(DevicesTable, ARetiredAgentGetsAFreshScratchEntryEveryTime) {
  CleanTable clean;
  devices::DeviceTable& t = devices::table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.retired.insert(agent(9));
  // entry() returns a reference, so it needs an object to give even for a retired agent. What is
  // written through it does not last: the next call starts from an empty one. The test reads
  // nothing through first after that call, as both references may name the same object.
  devices::DeviceEntry& first = devices::entry(t, agent(9));
  first.device_id = "UDID";
  first.changed = false;
  devices::DeviceEntry& again = devices::entry(t, agent(9));
  EXPECT_TRUE(again.device_id.empty());
  // changed was set to false above, so true here is the default of a fresh entry.
  EXPECT_TRUE(again.changed);
  EXPECT_EQ(nullptr, devices::find(t, agent(9)));
  EXPECT_TRUE(t.entries.empty());
}

TEST(DevicesTable, TheActiveCopyOfADeviceWithoutAModelAndOfADeadEmulator) {
  CleanTable clean;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    devices::entry(t, agent(1)).device_id = "UDID";
    devices::DeviceEntry& droid = devices::entry(t, agent(2));
    droid.platform = device::Platform::Android;
    droid.device_id = "emulator-5554";
    // The test's own pid is certain to exist, so a check for a living process alone would accept
    // it. The entry must still yield no active device.
    droid.emulator_pid = ::getpid();  // alive, but not an emulator this daemon knows
  }
  std::optional<devices::ActiveDevice> phone = devices::active_of(agent(1), nullptr);
  ASSERT_TRUE(phone);
  // Without a model the size falls back to 402x874 points and the scale to 1, so points and pixels
  // are the same.
  EXPECT_EQ((std::pair<float, float>{402, 874}), phone->points);
  EXPECT_EQ(1.0F, phone->scale);
  EXPECT_FALSE(devices::active_of(agent(2), nullptr));
  EXPECT_FALSE(devices::active_of(agent(3), nullptr));
}

}  // namespace
