// `voro login`, `voro account` and `voro logout` against a real daemon and
// the fake cloud, with the browser's part done by curl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using test_support::FakeCloud;

// Runs the built binary as a child process and checks its exit code, its two output streams and
// the files it leaves, while the test process asks the same daemon for its account over a
// connection of its own. A sign-in takes both sides: the login command runs on a second thread,
// the test polls the daemon until the account carries a login address, fetches that page, and then
// collects the command's result. Home, fake cloud and environment belong to the fixture and must
// stand before a test starts its daemon.
Result<runner::Finished> voro(std::vector<std::string> args) {
  runner::Command command;
  command.program = VORO_BINARY;
  command.args = std::move(args);
  command.timeout = std::chrono::seconds(90);
  return runner::run(command);
}

// The daemon's account record as it stands.
cloud::CloudAccount account_now() {
  // Each call opens a fresh connection. A failed connection or request gives an empty account
  // instead of an error, so a polling caller sees no login address yet and tries again.
  Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
  if (!c) return {};
  Result<cloud::CloudAccount> got = c->request<cloud::CloudAccount>(
      proto::ClientMsg::GetCloudAccount{false}, [](proto::ServerMsg& m) -> std::optional<cloud::CloudAccount> {
        if (auto* a = m.get_if<proto::ServerMsg::Cloud>()) return a->account;
        return std::nullopt;
      });
  return got ? *got : cloud::CloudAccount{};
}

// Binary mode keeps the bytes as they are, so a stored token can be compared exactly. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CloudCommands : public ::testing::Test {
 protected:
  // Signing in and out is the user's: the daemon sees a terminal above us.
  void SetUp() override { test_support::become_terminal_user(); }

  test_support::TempHome home;
  test_support::ScopedEnv no_browser{"VORO_NO_BROWSER", "1"};
  FakeCloud fake;
  // Members are built in the order they are declared, and this initializer calls `fake.base()`, so
  // `fake` has to stay above it.
  test_support::ScopedEnv cloud{"VORO_CLOUD", fake.base()};
};

TEST_F(CloudCommands, LoginAccountRestartLogout) {
  // Held in an optional so the test can end this daemon halfway and start another in the same
  // home.
  std::optional<test_support::LiveDaemon> daemon(std::in_place, VORO_BINARY);
  // `launch::async` guarantees a second thread. If an assertion leaves the test early, the
  // future's destructor still waits for the command, which has its own 90 second timeout.
  std::future<Result<runner::Finished>> login = std::async(std::launch::async, [] { return voro({"login"}); });
  std::optional<std::string> url;
  // The address is assigned inside the condition, so `url` is filled when the wait succeeds.
  ASSERT_TRUE(test_support::wait_until([&] { return (url = account_now().login_url).has_value(); },
                                       test_support::kPatience));
  runner::Command curl;
  curl.program = "curl";
  // `-L` follows redirects, so the output is the page at the end of the chain.
  curl.args = {"-sL", *url};
  curl.timeout = std::chrono::seconds(30);
  Result<runner::Finished> page = runner::run(curl);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_NE(page->out.find(">Done</h1>"), std::string::npos) << page->out;
  Result<runner::Finished> done = login.get();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->code, 0) << done->err;
  EXPECT_EQ(done->out, "Signed in to Voro Cloud as a@b.c.\n");
  // The hint is expected on the error stream, in dim text, so standard output holds the result
  // line alone.
  EXPECT_NE(done->err.find("\x1b[2mIf it does not open, use: " + fake.base() + "/entrar?cc="), std::string::npos)
      << done->err;
  EXPECT_NE(done->err.find("&lang=en\x1b[0m"), std::string::npos) << done->err;

  Result<runner::Finished> shown = voro({"account"});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->code, 0) << shown->err;
  EXPECT_NE(shown->out.find("Voro Cloud  " + fake.base() + "\nAccount     a@b.c\n\nDevices\n"), std::string::npos)
      << shown->out;
  EXPECT_NE(shown->out.find("  desk · Mac · this computer\n"), std::string::npos) << shown->out;
  EXPECT_NE(shown->out.find("  laptop browser · Browser · seen 5 min ago\n"), std::string::npos) << shown->out;

  const std::filesystem::path secret = home.path() / "secrets" / ("cloud." + std::string(FakeCloud::kSid));
  struct stat st{};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, readable and
  // writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(secret), fake.refresh_token());
  const std::string log = read_file(paths::log_path());
  EXPECT_EQ(log.find("ref-"), std::string::npos) << log;
  EXPECT_EQ(log.find("acc-"), std::string::npos) << log;

  daemon.reset();
  // The new daemon shares the home but no memory with the first, so being signed in shows that the
  // session was kept on disk.
  daemon.emplace(VORO_BINARY);
  EXPECT_EQ(account_now().state, cloud::CloudState::SignedIn);
  Result<runner::Finished> out = voro({"logout"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "This machine signed out of Voro Cloud.\n");
  EXPECT_EQ(fake.count("/v1/auth/logout"), 1u);
  EXPECT_FALSE(std::filesystem::exists(secret));
}

TEST_F(CloudCommands, AnEndedSessionFailsTheAccountAndRemovesBothFiles) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  std::future<Result<runner::Finished>> login = std::async(std::launch::async, [] { return voro({"login"}); });
  std::optional<std::string> url;
  ASSERT_TRUE(test_support::wait_until([&] { return (url = account_now().login_url).has_value(); },
                                       test_support::kPatience));
  runner::Command curl{.program = "curl", .args = {"-sL", *url}, .timeout = std::chrono::seconds(30)};
  ASSERT_TRUE(runner::run(curl));
  ASSERT_TRUE(login.get());
  // Set after `login.get()` has returned, so the sign-in itself cannot meet this fault.
  fake.fault("/v1/me", FakeCloud::Fault::ReauthRequired);
  Result<runner::Finished> shown = voro({"account"});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->code, 1);
  EXPECT_NE(shown->err.find("Your Voro Cloud session has ended. Sign in again."), std::string::npos) << shown->err;
  // An ended session leaves neither the account record nor the secret, unlike a passing failure
  // that a later call could recover from.
  EXPECT_FALSE(std::filesystem::exists(paths::cloud_path()));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "secrets" / ("cloud." + std::string(FakeCloud::kSid))));
}

}  // namespace
