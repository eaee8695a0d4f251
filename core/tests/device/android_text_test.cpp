/*
 * Pins the strings built for Android's shell and the answers read back from adb and the window
 * manager, then the choice of which running devices to park. The text tests pass literals to free
 * functions and share no state. The parking test counts times back from a fixed now, so it reads
 * no clock itself.
 */
#include "core/device/android_text.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/device/policy.h"

namespace {

TEST(AndroidText, QuotingPixelsAndNumbers) {
  EXPECT_EQ("'com.example'", android::quote("com.example"));
  // A single quote can't be escaped inside single quotes, so the text closes the quote, adds \'
  // and opens it again.
  EXPECT_EQ("'it'\\''s'", android::quote("it's"));
  // 100 * 2.625 is 262.5 and rounds to 263. NaN becomes 0, and a product too large for 64 bits
  // stops at the largest signed value.
  EXPECT_EQ("263", android::pixels(100, 2.625F));
  EXPECT_EQ("-10", android::pixels(-10.2F, 1));
  EXPECT_EQ("0", android::pixels(std::nanf(""), 1));
  EXPECT_EQ("9223372036854775807", android::pixels(1e30F, 1));
  // 1.3F widened to double is about 1.29999995, so it has to be formatted as a float.
  EXPECT_EQ("1.3", android::float_text(1.3F));
  EXPECT_EQ("1", android::float_text(1.0F));
  EXPECT_EQ("-122.084", android::double_text(-122.084));
  EXPECT_EQ(411, android::points_of(1080, 2.625F));
  EXPECT_EQ(914, android::points_of(2400, 2.625F));
  EXPECT_EQ(65535, android::points_of(1e9F, 1));
}

TEST(AndroidText, TypedTextIsCutWhereAPercentSCouldReadAsASpace) {
  struct Case {
    const char* text;
    // nullopt means the text is refused, which differs from one empty piece for empty text.
    std::optional<std::vector<std::string>> pieces;
  };
  // Android's input command types %s as a space, so "50%sale" sent whole would lose its "%s". The
  // cut falls between the two characters.
  const Case cases[] = {
      {"two words", std::vector<std::string>{"two%swords"}},
      {"50%sale", std::vector<std::string>{"50%", "sale"}},
      {"", std::vector<std::string>{""}},
      {"caf\xC3\xA9", std::nullopt},
      {"tab\there", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pieces, android::input_chunks(c.text)) << c.text;
}

TEST(AndroidText, OnlyPlainKeyAndPermissionNamesReachTheShell) {
  EXPECT_TRUE(android::valid_key_name("KEYCODE_MOVE_END"));
  EXPECT_FALSE(android::valid_key_name("KEYCODE_HOME; reboot"));
  EXPECT_FALSE(android::valid_key_name(""));
  EXPECT_TRUE(android::valid_permission_name("android.permission.CAMERA"));
  EXPECT_FALSE(android::valid_permission_name("android.permission.CAMERA $(id)"));
}

TEST(AndroidText, AnswersOfAdbAndTheWindowManager) {
  // An offline emulator is still listed, while a serial without "emulator-" and a port is dropped.
  EXPECT_EQ((std::vector<std::string>{"emulator-5554", "emulator-5556"}),
            android::emulator_serials("List of devices attached\nemulator-5554\tdevice\r\nemulator-5556\toffline\n"
                                      "emulator\tdevice\nR58M123\tdevice\n\n"));
  // The physical size is taken even when an override follows it.
  EXPECT_EQ((std::pair<float, float>{1080, 2400}),
            android::wm_size("Physical size: 1080x2400\nOverride size: 720x1600\n"));
  EXPECT_FALSE(android::wm_size("Physical size: unknown\n"));
  EXPECT_EQ(420.0F, android::wm_density("no number here\n"));
  EXPECT_EQ(480.0F, android::wm_density("Physical density: 480\n"));
  EXPECT_TRUE(android::boot_completed(" 1\r\n"));
  EXPECT_FALSE(android::boot_completed("\n"));
  const std::vector<std::uint16_t> ports = android::console_port_candidates();
  ASSERT_EQ(16u, ports.size());
  EXPECT_EQ(5554, ports.front());
  EXPECT_EQ(5584, ports.back());
}

proto::SessionId agent(int n) {
  proto::SessionId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

TEST(ParkPolicy, IdleDevicesFirstThenAllButTheNewestPerPlatform) {
  using device::Platform;
  // Larger than the longest ago below, 900000, since the unsigned subtraction would wrap
  // otherwise.
  const std::uint64_t now = 10'000'000;
  struct Case {
    const char* name;
    std::vector<device::UpDevice> up;
    std::vector<int> picked;
  };
  auto d = [&](int n, Platform p, std::uint64_t ago, bool watched = false, bool busy = false) {
    return device::UpDevice{agent(n), p, now - ago, watched, busy};
  };
  // Two iPhones or one emulator may stay. In the last case 4 goes for idling, which leaves three
  // iPhones, so 3 goes as the oldest of them.
  const Case cases[] = {
      {"nothing idle, few enough", {d(1, Platform::Ios, 1000), d(2, Platform::Ios, 2000), d(3, Platform::Android, 10)}, {}},
      {"three iPhones: the oldest goes",
       {d(1, Platform::Ios, 1000), d(2, Platform::Ios, 3000), d(3, Platform::Ios, 2000)},
       {2}},
      {"two emulators: the older goes", {d(1, Platform::Android, 10), d(2, Platform::Android, 20)}, {2}},
      {"idle for ten minutes, even alone", {d(1, Platform::Android, 600000)}, {1}},
      {"idle but watched or busy stays", {d(1, Platform::Ios, 700000, true), d(2, Platform::Ios, 700000, false, true)}, {}},
      {"the busy oldest is skipped, not replaced",
       {d(1, Platform::Ios, 3000, false, true), d(2, Platform::Ios, 2000), d(3, Platform::Ios, 1000)},
       {}},
      {"idle first, then the surplus",
       {d(1, Platform::Ios, 100), d(2, Platform::Ios, 200), d(3, Platform::Ios, 300), d(4, Platform::Ios, 900000)},
       {4, 3}},
  };
  for (const Case& c : cases) {
    std::vector<proto::SessionId> want;
    for (int n : c.picked) want.push_back(agent(n));
    EXPECT_EQ(want, device::pick_to_park(c.up, now)) << c.name;
  }
}

}  // namespace
