// `voro mcp-call` on its own: how it routes a call, what it hands the
// gateway and how it words the answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_test::Json;
using mcp_test::McpPipe;

// Runs one `voro mcp-call` with `request` on its standard input.
Json call_child(const std::string& request) {
  // Each request gets a process of its own. It takes the environment as it is at this moment, so a
  // ScopedEnv must be set before the call to have an effect.
  McpPipe child({"mcp-call"});
  child.send(request);
  child.close_input();
  return child.message();
}

TEST(McpCallChild, HandsGatewayToolsToTheDaemonAndJoinsTheirTexts) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{
      R"({"content":[{"type":"text","text":"one"},{"type":"image","data":"AA=="},{"type":"text","text":"two"}]})"}});
  // "extra" is a key the child does not know, put there to show that it goes no further.
  const Json answer = call_child(R"({"name":"voro_ask","arguments":{"question":"x"},"ask_id":"abc","extra":1})");
  // The text is made from the text items only, joined by a newline, while the content list keeps
  // all three items with the image in its place.
  EXPECT_EQ("one\ntwo", answer["text"]);
  EXPECT_EQ(false, answer["isError"]);
  EXPECT_EQ(3u, answer["content"].size());
  const auto requests = daemon.requests_of<proto::ClientMsg::CallMcpTool>();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("voro_ask", requests[0].name);
  // The agent's arguments come first and the ask id is added to them as _id. The daemon gets them
  // as JSON text, so the order of the keys is part of this check.
  EXPECT_EQ(R"({"question":"x","_id":"abc"})", requests[0].arguments);
}

TEST(McpCallChild, AddsAskIdAndWithdrawOnlyForQuestions) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{R"({"content":[],"isError":true})"}});
  const Json withdrawn = call_child(R"({"name":"voro_ask","arguments":{},"ask_id":"abc","withdraw":true})");
  EXPECT_EQ(true, withdrawn["isError"]);
  // The same two keys on a tool that is not a question must have no effect. The arguments are left
  // out as well, and the daemon still has to get an empty object.
  const Json other = call_child(R"({"name":"tracker__x","ask_id":"abc","withdraw":true})");
  const auto requests = daemon.requests_of<proto::ClientMsg::CallMcpTool>();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(R"({"_id":"abc","_withdraw":true})", requests[0].arguments);
  EXPECT_EQ("{}", requests[1].arguments);
}

TEST(McpCallChild, AgentToolsAreRefusedWhenAgentsMayNotSpawnAgents) {
  test_support::TempHome home;
  // Has to be in place before the first child starts, since the setting is read from the home.
  home.write("settings.json", R"({"agents_can_spawn": false})");
  // The calls let through reach this daemon; without one the client would
  // start a real daemon that outlives the test's home.
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{R"({"content":[]})"}});
  // The refusal has only a text and the error mark, with no content list as in an answer that came
  // through the daemon.
  const Json refused = call_child(R"({"name":"voro_send","arguments":{"session":"a","text":"b"}})");
  EXPECT_EQ((Json{{"text", "The tools to create and guide agents are turned off in Settings \u203a Agents can create "
                           "agents."},
                  {"isError", true}}),
            refused);
  // The plan tool stays, and so does the orchestrator's whole set.
  EXPECT_EQ(std::string::npos, call_child(R"({"name":"voro_plan_set","arguments":{}})")
                                   .value("text", "")
                                   .find("turned off"));
  // Stays set until the end of the test, so it comes after the checks for an ordinary agent.
  test_support::ScopedEnv orchestrator("VORO_ORCHESTRATOR", "yes");
  // The tool refused above now passes under the same setting. Only the absence of the refusal is
  // checked, not what the daemon answered.
  EXPECT_EQ(std::string::npos, call_child(R"({"name":"voro_send","arguments":{}})").value("text", "").find("turned off"));
}

TEST(McpCallChild, AQuestionRetriesWhileTheDaemonIsAwayAndOtherCallsFail) {
  test_support::TempHome home;
  // A fleet machine's socket that does not exist: nothing is started, nothing answers.
  test_support::ScopedEnv machine("VORO_MACHINE", "nowhere");
  // An unreachable daemon is not an error for a question: the child asks for a retry, and the
  // server tries again with the same ask id.
  EXPECT_EQ((Json{{"retry", true}}), call_child(R"({"name":"voro_ask","arguments":{},"ask_id":"abc"})"));
  const Json failed = call_child(R"({"name":"tracker__x","arguments":{}})");
  EXPECT_EQ(true, failed["isError"]);
  // Any words will do, but an error without text would tell the agent nothing.
  EXPECT_FALSE(failed.value("text", "").empty());
}

TEST(McpCallChild, ADaemonRefusalEndsAQuestionInsteadOfRetrying) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // Here the daemon was reached and said no. That answer is final, whereas a retry would repeat
  // the same question with no end in sight.
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::Error{"not available yet"}});
  EXPECT_EQ((Json{{"text", "not available yet"}, {"isError", true}}),
            call_child(R"({"name":"voro_ask","arguments":{},"ask_id":"abc"})"));
}

TEST(McpCallChild, AnUnreadableRequestFailsTheCommand) {
  test_support::TempHome home;
  McpPipe child({"mcp-call"});
  // Nothing was sent, so the child sees an empty input, which is not a request.
  child.close_input();
  // Standard output must stay empty, as the server takes what is printed there for the answer.
  EXPECT_FALSE(child.line().has_value());
  const std::optional<int> status = child.exit_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(1, WEXITSTATUS(*status));
}

TEST(McpListChild, PrintsTheGatewaysArrayAsReceived) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // The odd spaces are the point: parsing the array and writing it again would remove them, so
  // they show that the text is passed on untouched.
  daemon.on<proto::ClientMsg::ListMcpTools>({proto::ServerMsg::McpTools{R"([ {"name":"a"} ])"}});
  McpPipe child({"mcp-list"});
  EXPECT_EQ(R"([ {"name":"a"} ])", child.line().value_or(""));
  EXPECT_EQ(0, child.exit_status().value_or(-1));
}

}  // namespace
