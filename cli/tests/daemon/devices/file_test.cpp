/*
 * Checks how the saved device table is read back, from JSON text and from devices.json in the
 * current home. The table of forms goes straight to devices::parse, while the file tests go
 * through devices::load, which follows the home in force at the time of the call. Text that is not
 * accepted gives the empty table instead of an error, so a refusal shows as v 0 with empty
 * collections, or as equality with Saved{}.
 */
#include "cli/daemon/devices/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace {

using devices::Saved;
using devices::SavedDev;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  const char* name;
  const char* text;
  std::uint32_t v;     // expected format number; 0 with `empty` for the empty table
  bool empty;          // all three collections empty
};

class DevicesParse : public ::testing::TestWithParam<Case> {};

TEST_P(DevicesParse, ReadsOrFallsBackToTheEmptyTable) {
  const Case& c = GetParam();
  Saved saved = devices::parse(c.text);
  EXPECT_EQ(saved.v, c.v);
  EXPECT_EQ(saved.goldens.empty() && saved.agents.empty() && saved.doomed.empty(), c.empty);
}

// One bad value discards everything: golden_not_text has v 1 but reads as 0. The array form needs
// exactly four elements, so three or five are refused. Unknown keys and surrounding blank space
// are accepted, a repeated key is not.
INSTANTIATE_TEST_SUITE_P(
    Forms, DevicesParse,
    ::testing::Values(
        Case{"only_v", R"({"v":1})", 1, true},
        Case{"only_goldens_without_v", R"({"goldens":{}})", 0, true},
        Case{"array_of_four", R"([2,{},{},[]])", 2, true},
        Case{"array_of_three", R"([2,{},{}])", 0, true},
        Case{"array_of_five", R"([2,{},{},[],1])", 0, true},
        Case{"v_twice", R"({"v":1,"v":2})", 0, true},
        Case{"stray_letter_after", "{\"v\":1}x", 0, true},
        Case{"blank_lines_after", " \n\t{\"v\":3}\n\n\r\n", 3, true},
        Case{"extra_key_skipped", R"({"v":1,"extra":[1,2,{"a":null}]})", 1, true},
        Case{"string", R"("devices")", 0, true},
        Case{"null", "null", 0, true},
        Case{"negative_v", R"({"v":-1})", 0, true},
        Case{"golden_not_text", R"({"v":1,"goldens":{"iphone":3}})", 0, true},
        Case{"device_without_platform", R"({"v":1,"doomed":[{"udid":"A"}]})", 0, true},
        Case{"device_with_platform_only", R"({"v":1,"doomed":[{"platform":"ios"}]})", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicesFile, ReadsAgentsAndDefaultsEveryOtherDeviceKey) {
  Saved saved = devices::parse(R"({
    "v": 1,
    "goldens": {"iphone-16": "UDID-G"},
    "agents": {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0": {
      "platform": "android", "model": "Pixel 9", "avd": "voro_a", "port": 5556,
      "emulator_pid": 4242, "package": "com.example.app", "log_errors": 2, "unknown": true}},
    "doomed": [{"platform": "ios", "udid": "UDID-X"}]
  })");
  // Refused text would give v 0 and empty maps, on which the lookups below would throw, so the
  // test stops here first.
  ASSERT_EQ(saved.v, 1u);
  EXPECT_EQ(saved.goldens.at("iphone-16"), "UDID-G");
  const SavedDev& dev = saved.agents.at("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(dev.platform, "android");
  EXPECT_EQ(dev.port, 5556);
  EXPECT_EQ(dev.emulator_pid, 4242u);
  EXPECT_EQ(dev.package, "com.example.app");
  EXPECT_EQ(dev.log_errors, 2u);
  // Keys missing from the text read as an empty string or 0, and the unknown key does not cost the
  // device its other values.
  EXPECT_TRUE(dev.udid.empty());
  EXPECT_EQ(dev.launched_at, 0u);
  ASSERT_EQ(saved.doomed.size(), 1u);
  EXPECT_EQ(saved.doomed[0].udid, "UDID-X");
}

TEST(DevicesFile, LoadsFromTheCurrentHomeAndLeavesADamagedFileAlone) {
  test_support::TempHome home;
  EXPECT_EQ(devices::path(), home.path() / "devices.json");
  EXPECT_EQ(devices::load(), Saved{});  // no file

  home.write("devices.json", R"({"v":1,"goldens":{"m":"U"}})");
  EXPECT_EQ(devices::load().goldens.at("m"), "U");

  home.write("devices.json", R"({"v":1,"goldens":{"m":"U"}} trailing)");
  EXPECT_EQ(devices::load(), Saved{});
  // Loading a damaged file does not rewrite or remove it, so its content is still there to be
  // recovered.
  EXPECT_EQ(home.read("devices.json"), R"({"v":1,"goldens":{"m":"U"}} trailing)");

  test_support::TempDir other;
  other.write("devices.json", R"({"v":7})");
  // The home changes while the first one still exists; reading v 7 shows that the path is worked
  // out again at each load.
  test_support::ScopedEnv env("VORO_HOME", other.path().string());
  EXPECT_EQ(devices::load().v, 7u);
}

// A folder exists under the name but has no text to read, and that too ends in the empty table
// rather than an exception.
TEST(DevicesFile, AFolderInPlaceOfTheFileReadsAsEmpty) {
  test_support::TempHome home;
  std::filesystem::create_directory(home.path() / "devices.json");
  EXPECT_EQ(devices::load(), Saved{});
}

}  // namespace
