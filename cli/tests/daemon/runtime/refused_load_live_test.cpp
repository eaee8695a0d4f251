// Hostile load on a real daemon: a caller it cannot name sends sampled
// requests of every kind, nearly all refused. After a first run has touched
// what every run uses, a second run of the same size leaves the daemon's
// memory where the first left it, and the daemon still serves. (The long
// runs, against the memory of the started daemon, are bench/hostile_load.)
#include <gtest/gtest.h>

#include "tests/support/daemon_launcher.h"
#include "tests/support/request_fuzz.h"
#include "tests/support/temp_home.h"

namespace {

constexpr std::uint64_t kWarm = 20'000;
constexpr std::uint64_t kRun = 100'000;

TEST(RefusedLoad, ASecondRunOfSampledRequestsKeepsNothingMore) {
  test_support::TempHome home;
  const std::filesystem::path aimed = home.path() / "fuzzed";
  std::filesystem::create_directories(aimed);
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(VORO_BINARY);
  ASSERT_TRUE(daemon) << daemon.error().text();
  Result<test_support::FuzzReport> warm = test_support::fuzz_as_unknown(daemon->socket(), aimed, 1, kWarm);
  ASSERT_TRUE(warm) << warm.error().text() << "\n" << daemon->log();
  Result<test_support::FuzzReport> first = test_support::fuzz_as_unknown(daemon->socket(), aimed, 1'000'000, kRun);
  ASSERT_TRUE(first) << first.error().text() << "\n" << daemon->log();
  const std::optional<std::uint64_t> after_first = test_support::resident_kib(daemon->pid());
  Result<test_support::FuzzReport> second = test_support::fuzz_as_unknown(daemon->socket(), aimed, 2'000'000, kRun);
  ASSERT_TRUE(second) << second.error().text() << "\n" << daemon->log();
  const std::optional<std::uint64_t> after_second = test_support::resident_kib(daemon->pid());
  ASSERT_TRUE(after_first && after_second) << "the daemon is gone\n" << daemon->log();
  EXPECT_EQ(kRun, second->sent);
  EXPECT_GT(second->answers, kRun / 2) << "the requests were answered";
  // A tenth of what the daemon holds, for what the allocator keeps at hand.
  EXPECT_LE(*after_second, *after_first + *after_first / 10)
      << "after the first run " << *after_first << " KiB, after the second " << *after_second << " KiB";
  Result<int> stopped = daemon->stop();
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(0, *stopped);
}

}  // namespace
