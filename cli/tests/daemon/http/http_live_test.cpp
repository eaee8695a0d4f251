// The HTTP tool from a real agent session: the session's own `voro mcp`
// lists voro_http with the project's saved requests, and a call of a saved
// request by name reaches a server on 127.0.0.1 through the daemon and
// comes back as the short summary with its card on disk.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "core/paths.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using namespace std::chrono_literals;
using test_support::HttpServer;
using test_support::kPatience;

class HttpToolLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    daemon_.emplace(VORO_BINARY, kPatience, 20s);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  test_support::TempHome home_;
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(HttpToolLive, AnAgentsToolServerListsAndRunsASavedRequest) {
  HttpServer server([](const HttpServer::Request& r) {
    return HttpServer::json("{\"ok\":true,\"path\":\"" + r.target + "\"}");
  });
  repo_.write(".voro/requests.http", "### Health\nGET " + server.url("/health") + "\n");
  repo_.write("docs/api.http", "### Login\nPOST " + server.url("/login") + "\nContent-Type: application/json\n\n{\"user\":\"ana\"}\n");

  auto id = daemon_->create(test_support::shell_request("caller", repo_.path()));
  ASSERT_TRUE(id) << id.error().text();
  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  McpPipe mcp;
  const Json hello = mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(hello.contains("result")) << hello.dump();
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  const Json listed = mcp.request("tools/list", Json::object(), 2);
  ASSERT_TRUE(listed.contains("result")) << listed.dump();
  std::optional<Json> tool;
  for (const Json& t : listed["result"]["tools"]) {
    if (t.value("name", "") == "voro_http") tool = t;
  }
  ASSERT_TRUE(tool) << listed.dump();
  const std::string description = tool->value("description", "");
  EXPECT_NE(description.find("Saved requests of the project (run with name): Health; Login."), std::string::npos)
      << description;

  const Json called = mcp.request("tools/call", {{"name", "voro_http"}, {"arguments", {{"name", "Login"}}}}, 3);
  ASSERT_TRUE(called.contains("result")) << called.dump();
  EXPECT_FALSE(called["result"].value("isError", false)) << called.dump();
  const std::string text = called["result"]["content"][0].value("text", "");
  EXPECT_TRUE(text.starts_with("POST " + server.url("/login") + " → 200 OK · ")) << text;
  EXPECT_NE(text.find("\"path\": \"/login\""), std::string::npos) << text;

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "{\"user\":\"ana\"}");

  // The card the user's app shows, under the session's folder.
  const std::size_t at = text.find("(card ");
  ASSERT_NE(at, std::string::npos) << text;
  const fs::path card = paths::voro_home() / "sessions" / id->text() / "http" / (text.substr(at + 6, 12) + ".json");
  std::ifstream in(card, std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  const Json record = Json::parse(saved.str(), nullptr, false);
  ASSERT_TRUE(record.is_object()) << card << ": " << saved.str();
  EXPECT_NE(saved.str().find(server.url("/login")), std::string::npos) << saved.str();

  // A refusal comes back as the tool's error and sends nothing.
  const Json refused =
      mcp.request("tools/call", {{"name", "voro_http"}, {"arguments", {{"url", server.url("/x")}, {"headers", {{"a b", "1"}}}}}}, 4);
  ASSERT_TRUE(refused.contains("result")) << refused.dump();
  EXPECT_TRUE(refused["result"].value("isError", false)) << refused.dump();
  EXPECT_EQ(refused["result"]["content"][0].value("text", ""), "Invalid header: a b.");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
