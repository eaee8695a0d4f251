// What tools/list offers in each mode, and the watcher that tells the agent
// when that changes. A stand-in daemon on the home's socket answers the
// `voro mcp-list` child, so no real daemon is started.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "core/i18n.h"
#include "core/mcp/servers.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_test::Json;
using mcp_test::McpPipe;
using mcp_test::names_of;

const char* kGatewayTools = R"([{"name":"tracker__create_issue","description":"d","inputSchema":{"type":"object"}}])";

// The threads of process `pid` named `name`.
std::size_t threads_named(pid_t pid, const std::string& name) {
  std::size_t n = 0;
  std::error_code ec;
  // With an error code given, a process that is already gone yields an empty walk and a count of 0
  // instead of an exception, so the function can be polled.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    // getline drops the newline that ends comm, so the comparison below is exact. A thread that
    // ended in between leaves the text empty and is not counted. Linux keeps at most 15 characters
    // of a thread name, and "mcp-watch" fits.
    std::getline(comm, text);
    if (text == name) ++n;
  }
  return n;
}

// The home is declared before the daemon because the daemon's socket lives in it: members are
// built in this order and destroyed in reverse. Each test then starts its own McpPipe, which ends
// before both of them.
struct Listing : ::testing::Test {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  Listing() { daemon.on<proto::ClientMsg::ListMcpTools>({proto::ServerMsg::McpTools{kGatewayTools}}); }
};

TEST_F(Listing, AgentModeListsTheAgentToolsThePlanToolAndTheGatewaysTools) {
  McpPipe server;
  // The chained lookups refer into the temporary that request returns, so the tools are copied
  // into a value that outlives this statement.
  const Json tools = server.request("tools/list")["result"]["tools"];
  const std::vector<std::string> names = names_of(tools);
  // 23 is 18 agent tools at 0 to 17, the plan tool at 18, three more voro_ tools at 19 to 21 and
  // the gateway's one tool at 22. Adding a built-in tool shifts this number and the indexes below
  // it.
  ASSERT_EQ(23u, names.size());
  EXPECT_EQ("voro_list_agents", names.front());
  EXPECT_EQ("voro_stop_agent", names[17]);
  EXPECT_EQ("voro_plan_set", names[18]);
  EXPECT_EQ("voro_show", names[19]);
  EXPECT_EQ("voro_ask", names[20]);
  EXPECT_EQ("voro_ask_agent", names[21]);
  EXPECT_EQ("tracker__create_issue", names[22]);
  // The gateway's definitions pass unchanged, and ours keep their key order.
  EXPECT_EQ(Json::parse(kGatewayTools)[0], tools[22]);
  // Json here is the ordered variant, so items() gives the keys as the server wrote them. The
  // sorting variant would put description first and hide a changed order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : tools[0].items()) keys.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"name", "description", "inputSchema"}), keys);
  // One listing costs one question to the daemon.
  ASSERT_EQ(1u, daemon.requests_of<proto::ClientMsg::ListMcpTools>().size());
}

TEST_F(Listing, WithoutAgentsCanSpawnTheListStartsWithThePlanTool) {
  home.write("settings.json", R"({"agents_can_spawn": false})");
  McpPipe server;
  EXPECT_EQ((std::vector<std::string>{"voro_plan_set", "voro_show", "voro_ask", "voro_ask_agent", "tracker__create_issue"}),
            names_of(server.request("tools/list")["result"]["tools"]));
  // Any value but the boolean false keeps the agent tools.
  home.write("settings.json", R"({"agents_can_spawn": "false"})");
  // The same server process gives the longer list after the file is rewritten, so the setting has
  // to be read for each listing and not kept from the start.
  EXPECT_EQ(23u, server.request("tools/list")["result"]["tools"].size());
}

TEST_F(Listing, TheOrchestratorGetsItsOwnListWithoutTheGateway) {
  // The setting that removes the agent tools in agent mode must have no effect here:
  // voro_spawn_agent is still expected in second place.
  home.write("settings.json", R"({"agents_can_spawn": false})");
  // The variable is set before the McpPipe is built because the child takes its environment when
  // it is spawned.
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "1");
  McpPipe server;
  const std::vector<std::string> names = names_of(server.request("tools/list")["result"]["tools"]);
  // 18 is 16 agent tools at 0 to 15, then voro_plan_set at 16 and voro_reply at 17.
  ASSERT_EQ(18u, names.size());
  EXPECT_EQ((std::vector<std::string>{"voro_list_agents", "voro_spawn_agent", "voro_send", "voro_read_screen"}),
            std::vector<std::string>(names.begin(), names.begin() + 4));
  EXPECT_EQ("voro_plan_set", names[16]);
  EXPECT_EQ("voro_reply", names[17]);
  for (const char* left_out : {"voro_wait", "voro_request_review"}) {
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), left_out)) << left_out;
  }
  EXPECT_TRUE(daemon.requests_of<proto::ClientMsg::ListMcpTools>().empty());
}

TEST_F(Listing, AnEmptyOrchestratorVariableMeansAgentMode) {
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "");
  McpPipe server;
  EXPECT_EQ(23u, server.request("tools/list")["result"]["tools"].size());
}

TEST_F(Listing, OnlyTheFirstListingStartsTheWatcher) {
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "1");
  McpPipe server;
  // The initialize answer is read before the threads are counted, so the count of 0 is taken after
  // the server has handled a request that is not a listing.
  ASSERT_TRUE(server.request("initialize")["result"].is_object());
  EXPECT_EQ(0u, threads_named(server.pid(), "mcp-watch"));
  ASSERT_TRUE(server.request("tools/list")["result"].is_object());
  // The second listing gives a repeated start the chance to show up as a second thread.
  ASSERT_TRUE(server.request("tools/list")["result"].is_object());
  // The thread names itself once it runs.
  EXPECT_TRUE(test_support::wait_until([&] { return threads_named(server.pid(), "mcp-watch") >= 1; }));
  // The wait above accepts one or more, so two watchers also end it at once and then fail this
  // exact count.
  EXPECT_EQ(1u, threads_named(server.pid(), "mcp-watch"));
}

TEST_F(Listing, ANewGenerationBringsOneListChangedNotice) {
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "1");
  // The first generation is on disk before the server starts, so the later write is a change from
  // 1000 to 2000 and not the file's first appearance.
  home.write("mcp/generation", "1000");
  McpPipe server;
  // The listing has to come before the second write, since it is what starts the watcher.
  ASSERT_TRUE(server.request("tools/list")["result"].is_object());
  home.write("mcp/generation", "2000");
  // The call returns as soon as a line arrives. If none comes in five seconds it gives a null
  // value, which fails the comparison below.
  const Json notice = server.message(std::chrono::seconds(5));
  EXPECT_EQ((Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}}), notice);
  // Nothing else is waiting ahead of the next answer.
  server.post(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":2,"result":{}})", server.line().value_or(""));
}

TEST_F(Listing, TurningAgentsOffIsAChange) {
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "1");
  McpPipe server;
  ASSERT_TRUE(server.request("tools/list")["result"].is_object());
  // No settings file exists until now, so going from no file to an explicit false must count as a
  // change.
  home.write("settings.json", R"({"agents_can_spawn": false})");
  EXPECT_EQ("notifications/tools/list_changed", server.message(std::chrono::seconds(5)).value("method", ""));
}

// The tools the instructions send the agent to: each voro_ word, with a
// trailing * standing for the tools it begins.
std::vector<std::string> tools_named_in(const std::string& text) {
  std::vector<std::string> out;
  // Repeated names are kept. For "use voro_browser_* or voro_http." the result is "voro_browser_*"
  // and "voro_http": a word runs over lowercase letters and underscores, so the full stop ends it.
  for (std::size_t at = text.find("voro_"); at != std::string::npos; at = text.find("voro_", at + 1)) {
    std::size_t end = at;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (end < text.size() && text[end] == '*') ++end;
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

bool listed(const std::string& named, const std::vector<std::string>& names) {
  // A name without a star must match in full. "voro_browser_*" is cut to "voro_browser_" and is
  // satisfied by one listed tool that starts so, such as voro_browser_open.
  if (!named.ends_with('*')) return std::find(names.begin(), names.end(), named) != names.end();
  const std::string head = named.substr(0, named.size() - 1);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(head); });
}

// A fresh server's instructions, each tool they name checked against the
// same server's list.
std::string instructions_match_the_list() {
  McpPipe server;
  // Missing instructions become an empty text, which names no tools and passes the loop below
  // without a check. The callers therefore also look at the wording of the text they get back.
  const std::string instructions = server.request("initialize")["result"].value("instructions", "");
  const std::vector<std::string> names = names_of(server.request("tools/list")["result"]["tools"]);
  EXPECT_FALSE(names.empty());
  for (const std::string& named : tools_named_in(instructions)) {
    // EXPECT is needed here because gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_TRUE(listed(named, names)) << named << " is not listed:\n" << instructions;
  }
  return instructions;
}

TEST(ListingInstructions, NameOnlyToolsTheSameServerLists) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // The handler holds its own share of this string, so a new value for a case reaches the next
  // reply without registering again. The share also keeps the string alive while the daemon, which
  // is destroyed after this variable, still holds the handler.
  auto gateway = std::make_shared<std::string>("[]");
  daemon.respond<proto::ClientMsg::ListMcpTools>(
      [gateway](const proto::ClientMsg::ListMcpTools&) { return std::vector<proto::ServerMsg>{proto::ServerMsg::McpTools{*gateway}}; });
  const std::string tool = R"({"name":"%s","description":"d","inputSchema":{"type":"object"}})";
  // Builds a JSON array by putting each name in place of %s in the template. Two names give two
  // objects with one comma between them, and no names give "[]".
  auto list = [&](std::vector<std::string> names) {
    std::string out;
    for (const std::string& name : names) {
      std::string one = tool;
      one.replace(one.find("%s"), 2, name);
      out += (out.empty() ? "" : ",") + one;
    }
    return "[" + out + "]";
  };
  struct Case {
    const char* name;
    std::string gateway;
    bool http;
  };
  // In the last case the daemon does reply, but with text that is not JSON. The server must still
  // list some tools and name none beyond them.
  const std::vector<Case> cases = {
      {"a fresh project", list({"voro_remember", "voro_recall", "voro_debug"}), false},
      {"a session's browser",
       list({"voro_browser_open", "voro_browser_snapshot", "voro_browser_errors", "voro_browser_handoff"}), false},
      {"vault secrets and the HTTP tool", list({"voro_secret_list", "voro_run_with_secrets", "voro_http"}), true},
      {"no daemon answer", "not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *gateway = c.gateway;
    const std::string instructions = instructions_match_the_list();
    // The presence of the HTTP sentence must equal the case's flag, so a sentence that appears
    // without voro_http in the list fails as well as one that is missing.
    EXPECT_EQ(c.http, instructions.find(i18n::machine_words("voro_http calls this Mac's APIs")) != std::string::npos)
        << instructions;
    if (i18n::kThisOs != i18n::Os::MacOs) EXPECT_EQ(std::string::npos, instructions.find("Mac")) << instructions;
  }
}

// What the real daemon lists for a fresh project.
TEST(ListingInstructions, AFreshProjectsToolsAreNamedFromTheDaemonsOwnList) {
  test_support::TempHome home;
  test_support::LiveDaemon daemon(VORO_BINARY);
  const std::string instructions = instructions_match_the_list();
  // Checking the ending also shows that the text was not empty, in which case no tool name would
  // have been compared.
  EXPECT_TRUE(instructions.ends_with("same repository.")) << instructions;
}

}  // namespace
