// Cancelling a call that is still running: the stand-in daemon holds the
// gateway request without answering, so the `voro mcp-call` child stays
// blocked until the server stops it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_test::children_of;
using mcp_test::Json;
using mcp_test::McpPipe;
using test_support::wait_until;

const char* kResult = R"({"content":[{"type":"text","text":"withdrawn"}]})";

// The id is passed as Json because its type matters: 9 and "9" name different calls.
Json call(const Json& id, const std::string& name, const Json& arguments) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
}

Json cancelled(const Json& id) {
  return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
}

TEST(McpCancel, StopsTheRunningChildWritesNoReplyAndServesTheNextRequest) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({});  // held: never answered
  McpPipe server;
  server.post(call(9, "tracker__slow", {{"q", 1}}));
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(1));
  // The call's own mcp-call process is the only child, which gives the count to compare with after
  // each cancel.
  ASSERT_EQ(1u, children_of(server.pid()).size());

  // A request id of another JSON type is another call.
  server.post(cancelled("9"));
  server.post(Json{{"jsonrpc", "2.0"}, {"id", 10}, {"method", "ping"}});
  // The ping comes after the cancel on the same input, so its answer shows that the cancel has
  // been read. Only then does the count below prove that the child was spared.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":10,"result":{}})", server.line().value_or(""));
  EXPECT_EQ(1u, children_of(server.pid()).size());

  server.post(cancelled(9));
  // Polls, since the signal, the child's end and its removal from the process list all take a
  // moment.
  EXPECT_TRUE(wait_until([&] { return children_of(server.pid()).empty(); }));
  server.post(Json{{"jsonrpc", "2.0"}, {"id", 11}, {"method", "ping"}});
  // If the cancelled call had been answered, that line would be read here before the ping's.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":11,"result":{}})", server.line().value_or(""));
  const auto requests = daemon.requests_of<proto::ClientMsg::CallMcpTool>();
  // Still one request: a plain tool is neither asked again nor withdrawn when it is cancelled.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("tracker__slow", requests[0].name);
  EXPECT_EQ(R"({"q":1})", requests[0].arguments);
}

TEST(McpCancel, ACancelledQuestionIsWithdrawnByTheChildAndByTheServer) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({});
  // The scripts are taken in order: the question above is held, and a withdrawal gets an answer so
  // that its sender can finish.
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{kResult}});
  McpPipe server;
  // The "mine" inside the arguments is the agent's text and not the call's id. The daemon must see
  // the server's own id under _id, which the length of 32 tells apart from these four letters.
  server.post(call("q", "voro_ask", {{"question", "x"}, {"ask_id", "mine"}}));
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(1));
  const Json asked = Json::parse(daemon.requests_of<proto::ClientMsg::CallMcpTool>()[0].arguments);
  ASSERT_TRUE(asked.contains("_id"));
  const std::string ask_id = asked["_id"];
  EXPECT_EQ(32u, ask_id.size());
  EXPECT_EQ("x", asked["question"]);

  server.post(cancelled("q"));
  // The child's own watcher withdraws on SIGTERM; the server's withdraw child does too.
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(3));
  // Request 0 is the question itself. The two withdrawals may come in either order, so both are
  // held to the same content: the question's id and the mark, without the question's text.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto request = daemon.requests_of<proto::ClientMsg::CallMcpTool>()[i];
    EXPECT_EQ("voro_ask", request.name);
    EXPECT_EQ((Json{{"_id", ask_id}, {"_withdraw", true}}), Json::parse(request.arguments));
  }
  server.post(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":1,"result":{}})", server.line().value_or(""));
}

TEST(McpCancel, EndOfInputStopsTheCallsInFlightAndExitsCleanly) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({});
  McpPipe server;
  server.post(call(1, "tracker__slow", Json::object()));
  server.post(call(2, "tracker__slow", Json::object()));
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(2));
  // Taken while the server still runs, since it is needed again after the exit.
  const pid_t pid = server.pid();
  server.close_input();
  // -1 stands for a server that did not exit in time, so a hang fails the check instead of passing
  // for 0.
  EXPECT_EQ(0, server.exit_status().value_or(-1));
  EXPECT_FALSE(server.line(std::chrono::milliseconds(200)).has_value());
  EXPECT_TRUE(wait_until([&] { return children_of(pid).empty(); }));
}

TEST(McpCancel, AtTheEndOfInputAQuestionIsWithdrawnBeforeTheServerExits) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({});
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{kResult}});
  McpPipe server;
  // Not voro_ask on purpose: voro_image also gets an ask id and so has to be withdrawn in the same
  // way.
  server.post(call(1, "voro_image", {{"prompt", "a cat"}}));
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(1));
  server.close_input();
  EXPECT_EQ(0, server.exit_status().value_or(-1));
  // The server waited for its own withdrawal; the child's may come a moment later.
  EXPECT_GE(daemon.requests_of<proto::ClientMsg::CallMcpTool>().size(), 2u);
  EXPECT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(3));
  EXPECT_FALSE(server.line(std::chrono::milliseconds(100)).has_value());
}

TEST(McpCancel, ALaterCallIsAnsweredWhileAnEarlierOneStillRuns) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  daemon.on<proto::ClientMsg::CallMcpTool>({});
  daemon.on<proto::ClientMsg::CallMcpTool>({proto::ServerMsg::McpResult{kResult}});
  McpPipe server;
  server.post(call("slow", "tracker__slow", Json::object()));
  ASSERT_TRUE(daemon.wait_for<proto::ClientMsg::CallMcpTool>(1));
  server.post(call("quick", "tracker__quick", Json::object()));
  // Reading the quick answer first proves that the held call does not block the input or the
  // output.
  EXPECT_EQ((Json{{"jsonrpc", "2.0"}, {"id", "quick"}, {"result", Json::parse(kResult)}}), server.message());
  // Ends the held call, so that no child is left when the daemon and the home go away.
  server.post(cancelled("slow"));
  EXPECT_TRUE(wait_until([&] { return children_of(server.pid()).empty(); }));
}

}  // namespace
