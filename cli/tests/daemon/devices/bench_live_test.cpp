// The bench through a real daemon and the voro-dev client: on this machine
// as it is, and on a fakedev Mac.
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives whole gigabytes of 10^9 bytes, rounded down, or 0 if the file system cannot be read. It
// counts the blocks open to ordinary users: 25,000,000 blocks of 4096 bytes are 102.4 GB and give
// 102.
long long free_gb_here() {
  struct statvfs st{};
  if (::statvfs(paths::home_dir().c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.f_bavail * st.f_frsize / 1'000'000'000ULL);
}

TEST(BenchLive, ThisMachineHasNoPhoneTools) {
  test_support::TempHome home;
  // Both variables are unset before the daemon starts, so settings of the person running the test
  // cannot lead it to any tools.
  test_support::ScopedEnv no_root("VORO_DEVICE_ROOT", std::nullopt);
  test_support::ScopedEnv no_axe("VORO_AXE", std::nullopt);
  if (std::filesystem::exists("/usr/bin/xcode-select")) GTEST_SKIP() << "this machine has Xcode's tools";
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(VORO_BINARY);
  ASSERT_TRUE(daemon) << daemon.error().text();
  voro_run::Ran ran = voro_run::dev({"bench", "--refresh"});
  ASSERT_EQ(0, ran.code) << ran.err;
  // The comparison stops before the number, which depends on the disk and is checked on its own
  // below.
  EXPECT_TRUE(ran.out.starts_with("Bench BenchInfo { ios: NoXcode, android: NoSdk, helper: Missing, models: [], free_gb: "))
      << ran.out;
  EXPECT_NE(std::string::npos, ran.out.find("xcode_app: None }")) << ran.out;
  // The 9 is the length of "free_gb: ". `atoll` then reads digits up to the comma.
  const std::size_t at = ran.out.find("free_gb: ") + 9;
  const long long shown = std::atoll(ran.out.c_str() + at);
  EXPECT_LE(std::llabs(shown - free_gb_here()), 1) << ran.out;  // the disk may fill meanwhile
  const std::string log = daemon->log();
  // One refresh, one check, one line in the log. How long it took varies, so just the unit is
  // looked for.
  EXPECT_EQ(1u, count_of(log, "bench: iOS NoXcode, Android NoSdk, helper Missing (")) << log;
  EXPECT_NE(std::string::npos, log.find(" ms)\n")) << log;
}

TEST(BenchLive, FakeMacIsReadyAndARefreshSoonAfterIsCached) {
  test_support::TempHome home;
  test_support::FakeMac mac(VORO_FAKEDEV);
  test_support::ScopedEnv no_axe("VORO_AXE", std::nullopt);
  // The daemon's login environment holds only PATH and who the user is: the
  // tools are found at their fixed places under the device root, and the
  // Android SDK in the home's Library.
  Result<test_support::DaemonLauncher> daemon =
      test_support::DaemonLauncher::start(VORO_BINARY, std::chrono::seconds(20), {{"HOME", mac.home().string()}});
  ASSERT_TRUE(daemon) << daemon.error().text();
  voro_run::Ran ran = voro_run::dev({"bench", "--refresh"});
  ASSERT_EQ(0, ran.code) << ran.err;
  for (const char* part : {"ios: Ready { xcode: \"16.2\" }", "android: Ready { avds: [\"Pixel_8\"] }",
                           "helper: Ready { version: \"1.8.0\" }"}) {
    EXPECT_NE(std::string::npos, ran.out.find(part)) << part << " in " << ran.out;
  }
  // The closing quote belongs to the search; without it "iPhone 16" would also match inside
  // "iPhone 16 Pro".
  const std::size_t plain = ran.out.find("name: \"iPhone 16\""), pro = ran.out.find("name: \"iPhone 16 Pro\"");
  const std::size_t pixel = ran.out.find("name: \"Pixel 8\"");
  // A name that is not found gives `npos`, the largest value. With the last position known to be
  // real, the two strict comparisons below also prove that the other names were found.
  ASSERT_NE(std::string::npos, pixel) << ran.out;
  EXPECT_LT(plain, pro);
  EXPECT_LT(pro, pixel);
  EXPECT_NE(std::string::npos,
            ran.out.find("points: (402, 874), scale: 3.0, radius: 62.0, bezel: 18.0, buttons: [SideButton { kind: "
                         "Action, side: Left, at: 200.0, len: 40.0 }"))
      << ran.out;
  // The number of tool starts so far. If the second refresh ran any tool, this count would grow,
  // even if the printed result stayed the same.
  const std::size_t starts = mac.starts();
  voro_run::Ran again = voro_run::dev({"bench", "--refresh"});
  ASSERT_EQ(0, again.code) << again.err;
  EXPECT_EQ(ran.out, again.out);
  EXPECT_EQ(starts, mac.starts());
  // The cached answer writes no second line to the log.
  EXPECT_EQ(1u, count_of(daemon->log(), "bench: iOS ")) << daemon->log();
  ASSERT_TRUE(daemon->stop());
}

}  // namespace
