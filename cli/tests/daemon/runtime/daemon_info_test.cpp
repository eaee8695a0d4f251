/*
 * Checks the record a daemon leaves as daemon.json in its home folder, from the exact text for a
 * given pid to the written file, in a temporary home, and a write that fails.
 */
#include "cli/daemon/runtime/daemon_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(DaemonInfo, IsOneLineOfCompactJsonInKeyOrder) {
  EXPECT_EQ(R"({"pid":4242,"semver":"1.0.0","build":"1000099","protocol":66})", vorod::info_json(4242));
}

TEST(DaemonInfo, WriteInfoNamesThisProcess) {
  test_support::TempHome home;
  vorod::write_info();
  EXPECT_EQ(vorod::info_json(::getpid()), home.read("daemon.json"));
}

TEST(DaemonInfo, RewritesAnOlderFile) {
  test_support::TempHome home;
  home.write("daemon.json", R"({"pid":1,"build":"999"})");
  // The comparison is of the whole text, so nothing of the older record, such as its build 999,
  // may remain.
  ASSERT_TRUE(vorod::write_info_file(home.path() / "daemon.json", 77));
  EXPECT_EQ(vorod::info_json(77), home.read("daemon.json"));
}

TEST(DaemonInfo, FailureIsLoggedNotThrown) {
  test_support::TempHome home;
  // A folder where the file should be makes the rename fail.
  std::filesystem::create_directories(home.path() / "daemon.json" / "inside");
  testing::internal::CaptureStderr();
  vorod::write_info();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("daemon.json")) << log;
}

}  // namespace
