// The artifact tools from a real agent session: the session's own `voro mcp`
// publishes through the daemon to the fake cloud, kept inside the session's
// folder and refused when the page holds one of the project's secrets.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using namespace std::chrono_literals;
using test_support::FakeCloud;
using test_support::kPatience;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A folder outside every temporary folder (the temporary folders are always
// allowed): beside the built program, unless the build sits in one.
fs::path outside_base() {
  const char* tmp = std::getenv("TMPDIR");
  const auto in_temp = [&](const fs::path& p) {
    const std::string s = p.string() + "/";
    return s.starts_with("/tmp/") || (tmp != nullptr && *tmp != '\0' && s.starts_with(std::string(tmp) + "/"));
  };
  for (const fs::path& p : {fs::path(VORO_BINARY).parent_path(), fs::path("/var/tmp")}) {
    if (!in_temp(p)) return p;
  }
  return fs::path(VORO_BINARY).parent_path();
}

class ArtifactsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fake_.sign_in_home();
    fs::create_directories(work_);
    // Its own project: the build's folder may lie inside another repository,
    // whose whole tree would otherwise count as the session's project.
    Result<runner::Finished> init =
        runner::run({.program = "git", .args = {"init", "-q", work_.string()}, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(init && init->code == 0);
    daemon_.emplace(VORO_BINARY, kPatience, 20s);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
    std::error_code ec;
    fs::remove_all(outside_, ec);
  }

  test_support::TempHome home_;
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::ScopedEnv no_browser_{"VORO_NO_BROWSER", "1"};
  FakeCloud fake_;
  test_support::ScopedEnv cloud_{"VORO_CLOUD", fake_.base()};
  fs::path outside_ = outside_base() / ("artifacts-live-" + std::to_string(::getpid()));
  fs::path work_ = outside_ / "work";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(ArtifactsLive, AnAgentPublishesInsideItsFolderAndNeverAStoredSecret) {
  const std::string secret = "Zq8vK2mW7xR4tN9pL3sF";
  voro_run::Ran stored = voro_run::run_with_input({"secrets", "set", "API_KEY", "--project", work_.string()}, secret);
  ASSERT_EQ(stored.code, 0) << stored.err;

  auto id = daemon_->create(test_support::shell_request("caller", work_));
  ASSERT_TRUE(id) << id.error().text();
  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  McpPipe mcp;
  const Json hello = mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(hello.contains("result")) << hello.dump();
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  int next = 2;
  auto publish = [&](Json args) {
    const Json called = mcp.request("tools/call", {{"name", "voro_artifact_publish"}, {"arguments", std::move(args)}},
                                    next++);
    EXPECT_TRUE(called.contains("result")) << called.dump();
    return std::pair{called["result"].value("isError", false), called["result"]["content"][0].value("text", "")};
  };

  // A sibling of the session's folder is out of its reach.
  const fs::path sibling = outside_ / "other" / "p.html";
  write(sibling, "<p>p</p>\n");
  auto [outside_error, outside_text] = publish({{"path", sibling.string()}, {"title", "P"}});
  EXPECT_TRUE(outside_error);
  EXPECT_NE(outside_text.find(sibling.string() + " is outside your working folder"), std::string::npos) << outside_text;
  EXPECT_EQ(fake_.count("/v1/artifacts"), 0u);

  // One of the project's secrets on line 3: nothing reaches the cloud.
  write(work_ / "sub" / "leak.md", "# Notes\n\nkey: " + secret + "\n");
  auto [leak_error, leak_text] = publish({{"path", (work_ / "sub" / "leak.md").string()}, {"title", "Leak"}});
  EXPECT_TRUE(leak_error);
  EXPECT_TRUE(leak_text.starts_with("Not published: the page seems to hold a secret")) << leak_text;
  EXPECT_NE(leak_text.find(" on line 3. "), std::string::npos) << leak_text;
  EXPECT_EQ(fake_.count("/v1/artifacts"), 0u);

  // A page in a sub-folder is published.
  write(work_ / "sub" / "p.html", "<h1>Report</h1>\n");
  auto [ok_error, ok_text] = publish({{"path", (work_ / "sub" / "p.html").string()}, {"title", "Report"}});
  EXPECT_FALSE(ok_error) << ok_text;
  const Json published = Json::parse(ok_text, nullptr, false);
  ASSERT_TRUE(published.is_object()) << ok_text;
  EXPECT_EQ(ok_text, R"({"id":")" + published.value("id", "") + R"(","url":")" + published.value("url", "") +
                         R"(","version":1})");
  const std::optional<FakeCloud::StoredArtifact> kept = fake_.artifact(published.value("id", ""));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->versions, (std::vector<std::string>{"<h1>Report</h1>\n"}));
  EXPECT_EQ(kept->bodies[0].find(secret), std::string::npos);
}

}  // namespace
