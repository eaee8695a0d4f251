// The bench check against a fakedev Mac: every readiness from a state, the
// models, the cache and its silence, and one check for two askers.
#include "cli/daemon/devices/bench.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/devices/plist.h"
#include "cli/tests/daemon/devices/bench_fixture.h"
#include "tests/support/wait.h"

namespace {

using device::AndroidReadiness;
using device::Helper;
using device::IosReadiness;
using devices_test::BenchFixture;

using Bench = BenchFixture;

// Counts starts by program name, whatever the arguments were; each true comparison adds 1. `at(0)`
// throws if an entry is empty instead of reading past its end.
std::size_t starts_of(const test_support::FakeMac& mac, const std::string& name) {
  std::size_t n = 0;
  for (const auto& argv : mac.argv_log()) n += argv.at(0) == name;
  return n;
}

TEST_F(Bench, AllReady) {
  devices::ToolchainHandle t = devices::bench_info(*state_);
  const device::BenchInfo& info = t->info;
  EXPECT_EQ("Ready { xcode: \"16.2\" }", proto::debug_text(info.ios));
  EXPECT_EQ("Ready { version: \"1.8.0\" }", proto::debug_text(info.helper));
  EXPECT_EQ("Ready { avds: [\"Pixel_8\"] }", proto::debug_text(info.android));
  // `value_or` turns a missing value into an empty one, so the comparison fails with a message and
  // the test goes on.
  EXPECT_EQ(mac_.root() / "Applications/Xcode.app", info.xcode_app.value_or(""));
  EXPECT_GT(info.free_gb, 0u);
  // The iPhones come first and the Android device last. The checks below rely on these positions.
  ASSERT_EQ(3u, info.models.size());
  EXPECT_EQ("iPhone 16", info.models[0].name);
  EXPECT_EQ("iPhone 16 Pro", info.models[1].name);
  EXPECT_EQ("Pixel 8", info.models[2].name);
  const device::DeviceModel& pro = info.models[1];
  EXPECT_EQ("com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro", pro.id);
  EXPECT_EQ("iOS 18.2", pro.os);
  EXPECT_EQ((std::pair<std::uint16_t, std::uint16_t>(402, 874)), pro.points);
  EXPECT_EQ(3.0f, pro.scale);
  EXPECT_EQ(62.0f, pro.radius);  // 80 less the 18 of the frame
  EXPECT_EQ(18.0f, pro.bezel);
  // The camera and the bottom button of the chrome are not buttons the frame draws.
  ASSERT_EQ(2u, pro.buttons.size());
  EXPECT_EQ((device::SideButton{device::BodyButton::Action, device::Side::Left, 200.0f, 40.0f}), pro.buttons[0]);
  EXPECT_EQ((device::SideButton{device::BodyButton::Power, device::Side::Right, 280.5f, 100.0f}), pro.buttons[1]);
  EXPECT_TRUE(pro.cutout && pro.cutout->is<device::Cutout::Island>());
  EXPECT_TRUE(info.models[0].cutout && info.models[0].cutout->is<device::Cutout::Notch>());
  EXPECT_EQ(12.0f, info.models[0].bezel);  // no chrome
  EXPECT_EQ("Android 15", info.models[2].os);
  EXPECT_EQ(t->axe.value_or(""), mac_.axe());
  EXPECT_EQ(mac_.sdk(), t->android_sdk.value_or(""));
  EXPECT_TRUE(devices::helper_known());

  // This takes the first broadcast out of the queue, which is why the count of 0 further down
  // speaks for the second call alone.
  std::optional<device::BenchInfo> told = next_bench();
  ASSERT_TRUE(told);
  EXPECT_EQ(info, *told);
  // The same again: cached silently, nothing told.
  devices::ToolchainHandle again = devices::bench_info(*state_);
  EXPECT_EQ(info, again->info);
  EXPECT_EQ(0u, waiting());
}

struct StateCase {
  const char* name;
  const char* key;
  const char* value;
  const char* want_ios;  // XCODEBUILD stands for the Mac's quoted xcodebuild
};

TEST_F(Bench, EachReadinessFromAState) {
  const StateCase cases[] = {
      {"license", "license", "true", "License { command: \"sudo XCODEBUILD -license accept\" }"},
      {"first launch", "first_launch", "true", "FirstLaunch { command: \"sudo XCODEBUILD -runFirstLaunch\" }"},
      {"no runtime", "runtimes", "[]", "NoRuntime { downloading: None }"},
      {"broken", "list_error", "\"CoreSimulatorService connection became invalid\"",
       "Broken { detail: \"CoreSimulatorService connection became invalid\" }"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Mac for every case, so that a knob set by one does not carry over to the next.
    test_support::FakeMac mac(VORO_FAKEDEV);
    mac.set(c.key, c.value);
    // Calls the check itself and not `bench_info`, so neither the cache nor the connected app is
    // involved.
    devices::Toolchain t = devices::check_device_toolchain(mac.env());
    std::string want = c.want_ios;
    // The path depends on the Mac's temporary folder and can be filled in only here. The 10 is the
    // length of the placeholder; a case without it is compared as written.
    if (std::size_t at = want.find("XCODEBUILD"); at != std::string::npos) {
      want.replace(at, 10, readiness::xcodebuild_text(mac.developer_dir()));
    }
    EXPECT_EQ(want, proto::debug_text(t.info.ios));
  }
}

TEST_F(Bench, NoRuntimeStillShowsTheProfilesModels) {
  mac_.set("runtimes", "[]");
  devices::Toolchain t = devices::check_device_toolchain(mac_.env());
  // Without a runtime the device type bundles of the profiles folder give the
  // models, made for the newest runtime their ranges name.
  ASSERT_EQ(3u, t.info.models.size());
  EXPECT_EQ("iPhone 16", t.info.models[0].name);
  // The name is known from the device type, but with no runtime installed there is no system
  // version to show.
  EXPECT_EQ("", t.info.models[0].os);
}

TEST_F(Bench, AndroidAndHelperStates) {
  mac_.set("avds", "[]");
  mac_.set("axe_version", "\"unknown\"");
  devices::Toolchain t = devices::check_device_toolchain(mac_.env());
  EXPECT_EQ("NoAvd", proto::debug_text(t.info.android));
  // The program is there and answers, but a version that cannot be read counts as no helper at
  // all, and its path is withheld too.
  EXPECT_EQ("Missing", proto::debug_text(t.info.helper));
  EXPECT_FALSE(t.axe);
  // Without a virtual device the Pixel 8 goes, and the two iPhones remain.
  EXPECT_EQ(2u, t.info.models.size());

  devices::EnvMap env = mac_.env();
  // Four changes close the ways to the SDK: the first variable is gone, the second names a folder
  // that does not exist, the home has no Library, and the emulator program is removed from the
  // real place.
  env.erase("ANDROID_HOME");
  env["ANDROID_SDK_ROOT"] = (mac_.root() / "nowhere").string();
  env["HOME"] = (mac_.root() / "nohome").string();
  std::filesystem::remove(mac_.sdk() / "emulator/emulator");
  t = devices::check_device_toolchain(env);
  EXPECT_EQ("NoSdk", proto::debug_text(t.info.android));
  EXPECT_FALSE(t.android_sdk);
}

// Xcode can be found through the variable, through the answer of `xcode-select`, or at its fixed
// place. All three are taken away here.
TEST_F(Bench, NoXcode) {
  devices::EnvMap env = mac_.env();
  env.erase("DEVELOPER_DIR");
  mac_.set("developer_dir", "\"\"");
  std::filesystem::remove_all(mac_.root() / "Applications");
  devices::Toolchain t = devices::check_device_toolchain(env);
  EXPECT_EQ("NoXcode", proto::debug_text(t.info.ios));
  EXPECT_FALSE(t.info.xcode_app);
  EXPECT_EQ(1u, t.info.models.size());  // Pixel 8 only
  // With no developer folder there is nothing to ask `xcrun` about, so it must not even be
  // started.
  EXPECT_EQ(0u, starts_of(mac_, "xcrun"));
}

TEST_F(Bench, DeveloperFolderChoice) {
  const std::filesystem::path other = mac_.root() / "Other.app/Contents/Developer";
  std::filesystem::create_directories(other);
  // The first argument wins over the second, and the spaces around it are trimmed.
  EXPECT_EQ(other, devices::select_developer_dir(" " + other.string() + " ", mac_.developer_dir().string()));
  // A command-line tools folder is passed over for the fixed Xcode.
  std::filesystem::create_directories(mac_.root() / "CommandLineTools");
  EXPECT_EQ(mac_.developer_dir(),
            devices::select_developer_dir(std::nullopt, (mac_.root() / "CommandLineTools").string()));
  // An empty first argument counts as not given, so the second is used.
  EXPECT_EQ(other, devices::select_developer_dir("", other.string()));
}

TEST_F(Bench, PlistCacheFollowsTheModificationTime) {
  devices::Toolchain t;
  // Reading a plist needs no full check: the environment is enough for the tool to run.
  t.env = mac_.env();
  const auto plist = mac_.root() / "Applications/Xcode.app/Contents/Info.plist";
  ASSERT_TRUE(toolchain::read_plist(t, plist));
  ASSERT_TRUE(toolchain::read_plist(t, plist));
  // Two reads, one start of `plutil`: the second came from the cache.
  EXPECT_EQ(1u, starts_of(mac_, "plutil"));
  // Sets the modification time to a fixed old value and leaves the access time alone. The content
  // stays the same, so the new read below can be due to the time alone.
  timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, plist.c_str(), times, 0));
  ASSERT_TRUE(toolchain::read_plist(t, plist));
  EXPECT_EQ(2u, starts_of(mac_, "plutil"));
  const auto broken = mac_.root() / "broken.plist";
  std::ofstream(broken) << "not xml";
  EXPECT_FALSE(toolchain::read_plist(t, broken));
  EXPECT_FALSE(toolchain::read_plist(t, broken));  // a failure is cached too
  // Two starts from before and one for the broken file, although that was read twice.
  EXPECT_EQ(3u, starts_of(mac_, "plutil"));
}

TEST_F(Bench, HelperFromVoroAxeThenThePath) {
  test_support::TempDir dir;
  // A small script stands in for the helper. Its answer "v2.0.1" is expected without the leading
  // "v".
  const auto mine = dir.write("mine/axe", "#!/bin/sh\necho 'axe version v2.0.1'\n");
  ::chmod(mine.c_str(), 0755);
  devices::EnvMap env = mac_.env();
  // The space and the line break must be trimmed, or the path would name no file.
  env["VORO_AXE"] = " " + mine.string() + "\n";
  devices::Toolchain t = devices::check_device_toolchain(env);
  EXPECT_EQ("Ready { version: \"2.0.1\" }", proto::debug_text(t.info.helper));
  EXPECT_EQ(mine, t.axe.value_or(""));
  // Not runnable: the next place, the usual Homebrew one, answers.
  ::chmod(mine.c_str(), 0644);
  // The variable still names the file, but without the execute bit it is passed over rather than
  // reported as an error.
  t = devices::check_device_toolchain(env);
  EXPECT_EQ(mac_.axe(), t.axe.value_or(""));
  // Without the usual places, "axe" on the toolchain's PATH.
  mac_.remove_axe();
  ::chmod(mine.c_str(), 0755);
  env.erase("VORO_AXE");
  // The script's folder comes first on the PATH; the system folders stay because the script itself
  // needs a shell.
  env["PATH"] = (dir.path() / "mine").string() + ":/usr/bin:/bin";
  t = devices::check_device_toolchain(env);
  EXPECT_EQ(mine, t.axe.value_or(""));
}

TEST_F(Bench, TwoAskersShareOneCheck) {
  // The first check is held in xcode-select, before it takes its time stamp,
  // when the second asker comes: the second waits and takes its result.
  mac_.set("sleep_ms", R"({"xcode-select": 1500})");
  devices::ToolchainHandle a;
  // `a` is written by this thread and must not be read before the join below.
  std::thread first([&] { a = devices::bench_info(*state_); });
  // Waits until the first check is really inside the tool. Asking earlier could make the second
  // caller the one that runs the check.
  ASSERT_TRUE(test_support::wait_until([&] { return starts_of(mac_, "xcode-select") == 1; }));
  devices::ToolchainHandle b = devices::bench_info(*state_);
  first.join();
  // Both callers hold the result of the same check, and the count below confirms that the tool ran
  // once.
  EXPECT_EQ(a, b);
  EXPECT_EQ(1u, starts_of(mac_, "xcode-select"));
}

// The replies go to a queue of their own, apart from the app's broadcasts, so the counts below are
// answers to this asker.
TEST_F(Bench, RefreshWithinTwoSecondsIsAnsweredFromTheCache) {
  auto replies = std::make_shared<vorod::FrameQueue>();
  const vorod::FrameSender reply(replies);
  devices::bench_request(reply, state_, true, std::nullopt);
  // The reply is in the queue when the call returns, so nothing has to be waited for.
  ASSERT_EQ(1u, replies->size());
  const std::size_t starts = mac_.starts();
  devices::bench_request(reply, state_, true, std::nullopt);
  EXPECT_EQ(2u, replies->size());
  // Even an explicit refresh starts no tool when the last check is this recent. The request still
  // gets its reply; only the work is saved.
  EXPECT_EQ(starts, mac_.starts());
  // Without the refresh flag the cached result is used as well, again with one reply per request.
  devices::bench_request(reply, state_, false, std::nullopt);
  EXPECT_EQ(3u, replies->size());
  EXPECT_EQ(starts, mac_.starts());
}

}  // namespace
