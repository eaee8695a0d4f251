// The HTTP tool from a real agent session: the session's own `voro mcp`
// lists voro_http with the project's saved requests, and a call of a saved
// request by name reaches a server on 127.0.0.1 through the daemon and
// comes back as the short summary with its card on disk; a request with a
// vault secret is asked about once per place and answered with `voro
// answer`, the secret reaching only the server.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/audit/log.h"
#include "core/paths.h"
#include "tests/support/audit_chain.h"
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
  // The daemon starts here and not with the members, so the temporary home, the environment and
  // the terminal user are in place before it runs.
  void SetUp() override {
    test_support::become_terminal_user();
    daemon_.emplace(VORO_BINARY, kPatience, 20s);
  }
  // The daemon goes first, then what it left running. Both happen before the members are
  // destroyed, while the temporary home and the environment still stand.
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  test_support::TempHome home_;
  // Tests started from inside a session would otherwise hand that session's id to the daemon and
  // to each command run here.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
};

// The route is the agent's whole one: the project's files, the tool list, a call by name, the
// server, and the card on disk. A last call with a bad header shows that a refusal stops before
// the server.
TEST_F(HttpToolLive, AnAgentsToolServerListsAndRunsASavedRequest) {
  // The answer repeats the requested path, so the summary can be matched to the request that
  // caused it.
  HttpServer server([](const HttpServer::Request& r) {
    return HttpServer::json("{\"ok\":true,\"path\":\"" + r.target + "\"}");
  });
  // The two requests lie in different folders, so finding both names in the tool's description
  // proves that both files were read.
  repo_.write(".voro/requests.http", "### Health\nGET " + server.url("/health") + "\n");
  repo_.write("docs/api.http", "### Login\nPOST " + server.url("/login") + "\nContent-Type: application/json\n\n{\"user\":\"ana\"}\n");

  auto id = daemon_->create(test_support::shell_request("caller", repo_.path()));
  ASSERT_TRUE(id) << id.error().text();
  // This must come after the session exists and before McpPipe starts its process, which inherits
  // the variable and learns from it which session it serves.
  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  McpPipe mcp;
  // The protocol wants this exchange before other requests. The "initialized" message after it is
  // a notification without an id and gets no reply, so it is posted and not waited for.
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
  // A missing "isError" counts as success, as the protocol makes the field optional.
  EXPECT_FALSE(called["result"].value("isError", false)) << called.dump();
  const std::string text = called["result"]["content"][0].value("text", "");
  EXPECT_TRUE(text.starts_with("POST " + server.url("/login") + " → 200 OK · ")) << text;
  // The server sent no space after the colon, so finding one here shows that the JSON was laid out
  // again for the summary.
  EXPECT_NE(text.find("\"path\": \"/login\""), std::string::npos) << text;

  // A single request also proves that listing the tools sent nothing.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "{\"user\":\"ana\"}");

  // The card the user's app shows, under the session's folder.
  const std::size_t at = text.find("(card ");
  // The card's id is the 12 characters after "(card ", which is itself 6 long, hence at + 6. The
  // file is named after that id.
  ASSERT_NE(at, std::string::npos) << text;
  const fs::path card = paths::voro_home() / "sessions" / id->text() / "http" / (text.substr(at + 6, 12) + ".json");
  std::ifstream in(card, std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  // With exceptions off, bad JSON gives a value that is not an object, so the check below fails
  // and prints the file's text.
  const Json record = Json::parse(saved.str(), nullptr, false);
  ASSERT_TRUE(record.is_object()) << card << ": " << saved.str();
  EXPECT_NE(saved.str().find(server.url("/login")), std::string::npos) << saved.str();

  // A refusal comes back as the tool's error and sends nothing.
  const Json refused =
      mcp.request("tools/call", {{"name", "voro_http"}, {"arguments", {{"url", server.url("/x")}, {"headers", {{"a b", "1"}}}}}}, 4);
  ASSERT_TRUE(refused.contains("result")) << refused.dump();
  EXPECT_TRUE(refused["result"].value("isError", false)) << refused.dump();
  EXPECT_EQ(refused["result"]["content"][0].value("text", ""), "Invalid header: a b.");
  // The count is still 1: the space in the header's name was caught before anything reached the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A file that cannot be opened gives an empty string. A check that some text is absent would pass
// on it, so it needs a check beside it that other text is present.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The secret goes from the vault to the server's header, and the test looks for it at each stop:
// the question, the summary and the card must not show it. Approval belongs to a place, here host
// and port. The first call is asked about, a repeat is not, and the same secret for another port
// is asked about again.
TEST_F(HttpToolLive, ASecretIsAskedForOncePerPlaceAndReachesOnlyTheServer) {
  const std::string token = "tok-Lv42-secret-value";
  const std::string mask = "\u2022\u2022\u2022\u2022\u2022\u2022";
  // The answers echo the token they got, as a careless API does.
  const auto echo = [](const HttpServer::Request& r) {
    return HttpServer::json("{\"got\":\"" + r.header("Authorization").value_or("") + "\"}");
  };
  HttpServer server(echo), elsewhere(echo);
  repo_.write(".voro/requests.http", "### Login\nPOST " + server.url("/login") +
                                         "\nAuthorization: Bearer {{secret:TOKEN}}\n\n### Elsewhere\nPOST " +
                                         elsewhere.url("/login") + "\nAuthorization: Bearer {{secret:TOKEN}}\n");
  // The token is passed as input and not as an argument. The project path has to be the folder the
  // session runs in, or the placeholder would not find this value.
  const voro_run::Ran stored =
      voro_run::run_with_input({"secrets", "set", "TOKEN", "--project", repo_.path().string()}, token);
  ASSERT_EQ(0, stored.code) << stored.out << stored.err;

  auto id = daemon_->create(test_support::shell_request("caller", repo_.path()));
  ASSERT_TRUE(id) << id.error().text();
  // The agent's tool server runs in the session; `voro answer` runs outside it.
  std::optional<McpPipe> agent;
  {
    // The variable is set only while the process starts. The child keeps its own copy of the
    // environment, so it stays in the session after the block ends, while the commands run later
    // do not inherit the id.
    test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
    agent.emplace();
  }
  McpPipe& mcp = *agent;
  const Json hello = mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(hello.contains("result")) << hello.dump();
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // The call is posted without waiting, because its reply comes only after the question is
  // answered, and this same thread has to answer it. mcp.message collects the reply later.
  const auto call = [&](const std::string& name, int number) {
    mcp.post({{"jsonrpc", "2.0"}, {"id", number}, {"method", "tools/call"},
              {"params", {{"name", "voro_http"}, {"arguments", {{"name", name}}}}}});
  };
  // The question the session shows, as `voro ls --json` lists it.
  const auto asked = [&] {
    // This stays null when no question shows up in time, which the caller's is_object check
    // catches.
    Json request;
    test_support::wait_until(
        [&] {
          const voro_run::Ran listed = voro_run::run({"ls", "--json"});
          const Json all = Json::parse(listed.out, nullptr, false);
          // Output that is not a JSON list counts as not ready yet, and the list is asked for
          // again.
          if (!all.is_array()) return false;
          for (const Json& one : all) {
            if (one.value("id", "") == id->text() && one.contains("permission") && one["permission"].is_object()) {
              request = one["permission"];
              return true;
            }
          }
          return false;
        },
        kPatience);
    return request;
  };

  call("Login", 2);
  const Json question = asked();
  ASSERT_TRUE(question.is_object()) << daemon_->launcher().log();
  EXPECT_EQ("Will send TOKEN to 127.0.0.1:" + std::to_string(server.port()), question.value("sentence", ""))
      << question.dump();
  EXPECT_EQ(std::string::npos, question.dump().find(token)) << question.dump();
  // Nothing may reach the server while the question is open.
  EXPECT_TRUE(server.requests().empty());
  // Without "--deny" the answer is a yes.
  const voro_run::Ran answered = voro_run::run({"answer", id->text()});
  ASSERT_EQ(0, answered.code) << answered.out << answered.err;

  const Json first = mcp.message(kPatience);
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const std::string text = first["result"]["content"][0].value("text", "");
  EXPECT_TRUE(text.starts_with("POST " + server.url("/login") + " → 200 OK · ")) << text;
  // The server echoed the real token, so the mask in the summary shows that answers are masked as
  // well as requests. The server's own record below confirms that it did get the real value.
  EXPECT_NE(text.find("Bearer " + mask), std::string::npos) << text;
  EXPECT_EQ(std::string::npos, text.find(token)) << text;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("Bearer " + token, server.requests()[0].header("Authorization").value_or(""));

  // The card keeps the placeholder, and the echoed token masked.
  const std::size_t at = text.find("(card ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string card =
      file_text(paths::voro_home() / "sessions" / id->text() / "http" / (text.substr(at + 6, 12) + ".json"));
  EXPECT_NE(card.find("{{secret:TOKEN}}"), std::string::npos) << card;
  EXPECT_NE(card.find(mask), std::string::npos) << card;
  EXPECT_EQ(std::string::npos, card.find(token)) << card;

  bool audited = false;
  // The audit entry names the method and address, with the HTTP status as its result. An event
  // without a result does not match.
  for (const audit::Event& e : test_support::audit_events(audit::dir())) {
    if (e.what == "HTTP · POST " + server.url("/login") && e.result == "200") audited = true;
  }
  EXPECT_TRUE(audited);

  // The same place again: no question (nobody answers this time).
  call("Login", 3);
  // If a question were asked here, it would stay open and no reply would come in time, so getting
  // one proves that the approval was remembered.
  const Json again = mcp.message(kPatience);
  ASSERT_TRUE(again.contains("result")) << again.dump();
  EXPECT_FALSE(again["result"].value("isError", false)) << again.dump();
  EXPECT_EQ(2u, server.requests().size());

  // Another port is another place: asked again, and a denial sends nothing.
  call("Elsewhere", 4);
  const Json other = asked();
  EXPECT_EQ("Will send TOKEN to 127.0.0.1:" + std::to_string(elsewhere.port()), other.value("sentence", ""))
      << other.dump();
  const voro_run::Ran denied = voro_run::run({"answer", id->text(), "--deny"});
  ASSERT_EQ(0, denied.code) << denied.out << denied.err;
  const Json refused = mcp.message(kPatience);
  ASSERT_TRUE(refused.contains("result")) << refused.dump();
  // A denial reaches the agent as an ordinary tool error, so the call ends instead of hanging. The
  // untouched server confirms what the message says.
  EXPECT_TRUE(refused["result"].value("isError", false)) << refused.dump();
  EXPECT_NE(refused["result"]["content"][0].value("text", "").find("nothing was sent"), std::string::npos)
      << refused.dump();
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
