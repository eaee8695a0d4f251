// The account's machine directory through a real daemon that starts signed
// in to the fake cloud: the test client's listing and renames.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "net/identity.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using test_support::FakeCloud;

// Puts a signed-in session into a temporary home, starts the daemon there, and drives it with
// `voro_run::dev` commands whose output and exit code are checked. The fake cloud's request log
// shows which commands reached the cloud. Each test gets a home, a fake and a daemon of its own.
class DirectoryLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    // Has to come before the daemon starts, because the daemon is meant to find the session at
    // startup.
    fake.sign_in_home();
    daemon.emplace(VORO_BINARY);
  }
  void TearDown() override { daemon.reset(); }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  FakeCloud fake;
  test_support::ScopedEnv cloud{"VORO_CLOUD", fake.base()};
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(DirectoryLive, ListsThisMachineAndNoJoinThenRefusesBadNames) {
  voro_run::Ran listed = voro_run::dev({"account-machines"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  // The output is two JSON documents, one per line; the first newline separates them.
  const std::size_t cut = listed.out.find('\n');
  ASSERT_NE(cut, std::string::npos) << listed.out;
  // With exceptions turned off, bad JSON gives a discarded value, which the checks below report as
  // an ordinary failure.
  const nlohmann::json first = nlohmann::json::parse(listed.out.substr(0, cut), nullptr, false);
  const nlohmann::json second = nlohmann::json::parse(listed.out.substr(cut + 1), nullptr, false);
  Result<std::string> here = net::machine_id();
  ASSERT_TRUE(here);
  EXPECT_NE(listed.out.find(*here), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.starts_with(R"({"AccountMachines":)")) << listed.out;
  EXPECT_NE(listed.out.find("\n{\"FleetJoin\":"), std::string::npos) << listed.out;
  EXPECT_FALSE(first.is_discarded());
  EXPECT_FALSE(second.is_discarded());

  // One character over the limit of 64.
  voro_run::Ran long_name = voro_run::dev({"rename-machine", std::string(65, 'x')});
  EXPECT_EQ(long_name.code, 1);
  EXPECT_EQ(long_name.err, "voro-dev: Give the machine a name of 1 to 64 characters.\n");
  // Signed in, but before the directory was first read.
  voro_run::Ran early = voro_run::dev({"rename-machine", "Büro"});
  EXPECT_EQ(early.code, 1);
  EXPECT_EQ(early.err, "voro-dev: Sign in to Voro Cloud to name this computer.\n");
  // Both refusals happen before the cloud is asked, so no rename request may show up in its log.
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "PATCH") << r.target;
}

}  // namespace
