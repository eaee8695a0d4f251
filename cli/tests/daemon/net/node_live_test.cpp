// A real daemon and the network node it keeps: published in net.pid,
// started again after it is killed, ended by `voro stop`, and not started
// at all with VORO_NO_NET, even empty.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace node_live_test {
namespace {

using namespace std::chrono_literals;
using test_support::wait_until;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool runs_node(int pid) {
  return pid > 0 && slurp("/proc/" + std::to_string(pid) + "/cmdline").find(std::string("net\0serve", 9)) != std::string::npos;
}

int published(const test_support::TempHome& home) { return std::atoi(home.read("net/net.pid").c_str()); }

TEST(DaemonNode, IsPublishedRestartedWhenKilledAndEndsWithTheStop) {
  test_support::TempHome home;
  Result<test_support::DaemonLauncher> daemon =
      test_support::DaemonLauncher::start(VORO_BINARY, 20s, {{"VORO_NO_NET", test_support::kUnset}});
  ASSERT_TRUE(daemon) << daemon.error().text();
  ASSERT_TRUE(wait_until([&] { return runs_node(published(home)); }, test_support::kPatience)) << daemon->log();
  const int first = published(home);
  // The node's own start-up line, in its log.
  EXPECT_TRUE(wait_until([&] { return home.read("net/net.log").find(" is up\n") != std::string::npos; })) << home.read("net/net.log");
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return published(home) != first && runs_node(published(home)); }, test_support::kPatience));
  const auto took = std::chrono::steady_clock::now() - killed;
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_THAT(daemon->log(), testing::HasSubstr("voro net exited (signal: 9 (SIGKILL)); again in 1s"));
  const int second = published(home);
  runner::Command stop{"script", {"-qfc", std::string(VORO_BINARY) + " stop", "/dev/null"}};
  stop.timeout = test_support::kPatience;
  Result<runner::Finished> stopped = runner::run(stop);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(daemon->wait_exit(test_support::kPatience)) << daemon->log();
  EXPECT_TRUE(wait_until([&] { return !runs_node(second); }, test_support::kPatience));
  // None started after it.
  EXPECT_EQ(published(home), second);
}

TEST(DaemonNode, VoroNoNetEvenEmptyStartsNone) {
  test_support::TempHome home;
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(VORO_BINARY, 20s, {{"VORO_NO_NET", ""}});
  ASSERT_TRUE(daemon) << daemon.error().text();
  // Start-up is over once the daemon answers; the supervisor would have
  // started by then.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "net" / "net.pid"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "net" / "net.log"));
  ASSERT_TRUE(daemon->stop());
}

}  // namespace
}  // namespace node_live_test
