// The bench installs in-process: the AXe helper from file:// archives
// through the real curl and tar, and the iOS platform download's progress.
#include "cli/daemon/devices/install.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/tests/daemon/devices/bench_fixture.h"
#include "core/device/host.h"
#include "core/digest.h"
#include "core/paths.h"

namespace {

using device::Helper;
using device::IosReadiness;
namespace fs = std::filesystem;
using Install = devices_test::BenchFixture;

// A .tar.gz of a folder holding `inner`/axe, an executable that answers its version.
fs::path make_archive(const test_support::TempDir& dir, const std::string& inner) {
  // The script prints `AXe 1.8.0`; the ready test expects the version `1.8.0` read out of that
  // answer, so the two texts must change together.
  const auto axe = dir.write("pack/" + inner + "/axe", "#!/bin/sh\necho 'AXe 1.8.0'\n");
  ::chmod(axe.c_str(), 0755);
  const fs::path archive = dir.path() / "AXe.tar.gz";
  // Packing `.` from inside `pack` keeps that folder out of the archive: with `AXe/bin` the
  // executable lies at `./AXe/bin/axe`, so its depth is set by `inner` alone.
  Result<runner::Finished> made =
      runner::run({"/usr/bin/tar", {"-czf", archive.string(), "-C", (dir.path() / "pack").string(), "."}});
  EXPECT_TRUE(made && made->code == 0);
  return archive;
}

// Size and digest come from the bytes on disk. With `matching` false only the digest is wrong, so
// a refusal cannot come from the size.
device::host::Release release_of(const fs::path& archive, bool matching) {
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string digest = digest::sha256_hex(bytes);
  // One changed hex digit is enough, and the length stays right: a leading `0` becomes `1`, any
  // other first digit becomes `0`.
  if (!matching) digest[0] = digest[0] == '0' ? '1' : '0';
  return {"1.8.0", "AXe-macOS-v1.8.0-universal.tar.gz", "file://" + archive.string(), bytes.size(), digest};
}

// Follows a refused install through its announcements, then looks at the disk and at a later check
// for what it left behind.
TEST_F(Install, MismatchingArchiveFailsAndGoes) {
  mac_.remove_axe();
  test_support::TempDir dir;
  const fs::path archive = make_archive(dir, "AXe/bin");
  const device::host::Release release = release_of(archive, false);
  device::host::set_axe_release_for_tests(&release);
  (void)devices::bench_info(*state_);
  // Takes the announcement of the check above off the queue, so that the next two are those of the
  // install: first Installing, then Failed.
  ASSERT_TRUE(next_bench());
  devices::bench_install(state_, device::BenchInstall::Helper);
  std::optional<device::BenchInfo> installing = next_bench();
  ASSERT_TRUE(installing);
  EXPECT_TRUE(installing->helper.is<Helper::Installing>());
  std::optional<device::BenchInfo> failed = next_bench();
  ASSERT_TRUE(failed);
  const auto* text = failed->helper.get_if<Helper::Failed>();
  ASSERT_TRUE(text) << proto::debug_text(failed->helper);
  // Hashes the archive again, because the message has to name the digest the file really has;
  // `release` holds the altered one.
  std::ifstream in(archive, std::ios::binary);
  const std::string real = digest::sha256_hex(std::string((std::istreambuf_iterator<char>(in)), {}));
  EXPECT_EQ("the downloaded file does not match (sha256 " + real + ")", text->error);
  const fs::path tools = paths::voro_home() / "tools/axe";
  EXPECT_FALSE(fs::exists(tools / "AXe-macOS-v1.8.0-universal.tar.gz"));
  EXPECT_FALSE(fs::exists(tools / "1.8.0/axe"));
  // The failure stays through later checks.
  EXPECT_TRUE(devices::bench_info(*state_)->info.helper.is<Helper::Failed>());
  device::host::set_axe_release_for_tests(nullptr);
}

// Sets no release for tests, so the built-in one is used. The result is read from the cached
// toolchain right after the call, which relies on `bench_install` having finished the install when
// it returns.
TEST_F(Install, BuiltInReleaseRefusesUntilItIsFilledIn) {
  mac_.remove_axe();
  devices::bench_install(state_, device::BenchInstall::Helper);
  devices::ToolchainHandle t = devices::cached_toolchain();
  ASSERT_TRUE(t);
  const auto* failed = t->info.helper.get_if<Helper::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->error.starts_with("the downloaded file does not match (sha256 ")) << failed->error;
}

TEST_F(Install, MatchingArchiveGivesAReadyHelper) {
  mac_.remove_axe();
  test_support::TempDir dir;
  const fs::path archive = make_archive(dir, "AXe/bin");  // two folders down: linked as the folder's axe
  const device::host::Release release = release_of(archive, true);
  device::host::set_axe_release_for_tests(&release);
  devices::bench_install(state_, device::BenchInstall::Helper);
  std::optional<device::BenchInfo> installing = next_bench();
  ASSERT_TRUE(installing);
  EXPECT_TRUE(installing->helper.is<Helper::Installing>());
  std::optional<device::BenchInfo> ready = next_bench();
  ASSERT_TRUE(ready);
  EXPECT_EQ("Ready { version: \"1.8.0\" }", proto::debug_text(ready->helper));
  const fs::path helper = paths::voro_home() / "tools/axe/1.8.0";
  // The archive holds `AXe/bin/axe`, but the toolchain has to name `1.8.0/axe`. The link gives
  // callers one path per version, whatever folders the package uses.
  EXPECT_TRUE(fs::is_symlink(helper / "axe"));
  EXPECT_EQ(helper / "axe", devices::cached_toolchain()->axe.value_or(""));
  // The downloaded archive goes after a success too, not just after a mismatch.
  EXPECT_FALSE(fs::exists(paths::voro_home() / "tools/axe/AXe-macOS-v1.8.0-universal.tar.gz"));
  device::host::set_axe_release_for_tests(nullptr);
}

// Here `axe` lies four folders down, against two in the test above. The digest matches, so the
// failure comes from the search for the executable and not from the check of the download.
TEST_F(Install, TooDeepAnExecutableIsNotFound) {
  mac_.remove_axe();
  test_support::TempDir dir;
  const fs::path archive = make_archive(dir, "a/b/c/d");
  const device::host::Release release = release_of(archive, true);
  device::host::set_axe_release_for_tests(&release);
  devices::bench_install(state_, device::BenchInstall::Helper);
  const auto* failed = devices::cached_toolchain()->info.helper.get_if<Helper::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ("the AXe package has no axe executable", failed->error);
  device::host::set_axe_release_for_tests(nullptr);
}

TEST_F(Install, IosDownloadAnnouncesItsProgress) {
  mac_.set("runtimes", "[]");
  // 12.5 and 12.9 share the whole number 12. Since the announced numbers must strictly rise,
  // announcing 12 for both would fail the test.
  mac_.set("download_steps", "[1.5, 12.5, 12.9, 40.0, 100.0]");
  mac_.set("download_pace_ms", "1100");
  mac_.set("download_runtime", R"({"identifier": "com.apple.CoreSimulator.SimRuntime.iOS-18-2", "name": "iOS 18.2",
    "version": "18.2", "platform": "iOS", "isAvailable": true})");
  devices::ToolchainHandle t = devices::bench_info(*state_);
  ASSERT_TRUE(next_bench());
  // The free space is that of the real machine, and an install with 11 GB free starts nothing, so
  // a full disk skips the test instead of failing it.
  if (t->info.free_gb < 12) GTEST_SKIP() << "this machine has less than 12 GB free";
  ASSERT_TRUE(t->info.ios.is<IosReadiness::NoRuntime>());
  devices::bench_install(state_, device::BenchInstall::Runtime);
  std::vector<int> seen;
  std::optional<device::BenchInfo> last;
  // Two seconds without an announcement end the loop. That is longer than the 1100 ms pace set
  // above, so a pause between two steps does not end it early.
  while (std::optional<device::BenchInfo> b = next_bench(std::chrono::seconds(2))) {
    last = b;
    // NoRuntime also occurs without a number, when no download runs; such announcements update
    // `last` but are not progress.
    if (const auto* none = b->ios.get_if<IosReadiness::NoRuntime>(); none && none->downloading) {
      seen.push_back(*none->downloading);
    }
  }
  ASSERT_GE(seen.size(), 2u);
  // The first step given to the fake is 1.5, so a leading 0 shows that the start itself is
  // announced, before any progress is read.
  EXPECT_EQ(0, seen.front());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  ASSERT_TRUE(last);
  EXPECT_EQ("Ready { xcode: \"16.2\" }", proto::debug_text(last->ios));
  std::lock_guard<std::mutex> lock(devices::bench().mu);
  // The mark of a running download must be gone at the end, on success as well.
  EXPECT_FALSE(devices::bench().ios_download);
}

TEST_F(Install, FailedIosDownloadEndsWithARecheck) {
  mac_.set("runtimes", "[]");
  mac_.set("download_steps", "[5.0]");
  mac_.set("download_fails", "true");
  devices::ToolchainHandle t = devices::bench_info(*state_);
  if (t->info.free_gb < 12) GTEST_SKIP() << "this machine has less than 12 GB free";
  const std::uint64_t before = t->checked_at;
  devices::bench_install(state_, device::BenchInstall::Runtime);
  devices::ToolchainHandle after = devices::cached_toolchain();
  EXPECT_GE(after->checked_at, before);
  // Compares the handles, not their contents: a new toolchain object proves that a check ran. The
  // time alone cannot, because two checks may fall on the same clock value.
  EXPECT_NE(t, after);
  EXPECT_EQ("NoRuntime { downloading: None }", proto::debug_text(after->info.ios));
}

}  // namespace

namespace {

TEST_F(Install, OneHelperInstallAtATime) {
  {
    // Puts the bench by hand into the state of a running install. The scope ends before
    // `bench_install`, which is then free to take the same mutex.
    std::lock_guard<std::mutex> lock(devices::bench().mu);
    devices::bench().helper_override = Helper::Installing{};
  }
  const std::size_t starts = mac_.starts();
  devices::bench_install(state_, device::BenchInstall::Helper);
  // No new process and no announcement: the second request is dropped without a trace, and the
  // running install keeps its state.
  EXPECT_EQ(starts, mac_.starts());
  EXPECT_EQ(0u, waiting());
  // Every check meanwhile says Installing, though the helper answers.
  EXPECT_TRUE(devices::bench_info(*state_)->info.helper.is<Helper::Installing>());
}

TEST_F(Install, TooLittleRoomForTheIosPlatform) {
  // Makes a toolchain of its own to change, then puts it in the cache, so the test does not depend
  // on the real disk. 11 is the largest whole number below the 12 GB the other tests ask for.
  auto small = std::make_shared<devices::Toolchain>(devices::check_device_toolchain(mac_.env()));
  small->info.free_gb = 11;
  {
    std::lock_guard<std::mutex> lock(devices::bench().mu);
    devices::bench().cached = small;
  }
  const std::size_t starts = mac_.starts();
  devices::bench_install(state_, device::BenchInstall::Runtime);
  EXPECT_EQ(starts, mac_.starts());
  EXPECT_EQ(0u, waiting());
  std::lock_guard<std::mutex> lock(devices::bench().mu);
  // A refusal for lack of room must not leave the download marked as running.
  EXPECT_FALSE(devices::bench().ios_download);
}

}  // namespace
