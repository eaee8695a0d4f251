// The tool server on a raw pipe: what it answers, what it refuses and that it
// keeps reading after a refusal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_test::Json;
using mcp_test::McpPipe;

TEST(McpServer, RefusesBadRequestsAndKeepsServing) {
  test_support::TempHome home;
  McpPipe server;
  struct Case {
    const char* name;
    std::string line;
    Json id;
    int code;
    const char* message;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"garbled", "{\"jsonrpc\":", nullptr, -32700, "parse error"},
      {"not UTF-8", "{\"id\":1,\"method\":\"ping\xff\"}", nullptr, -32700, "parse error"},
      {"not an object", "[1,2]", nullptr, -32600, "invalid request"},
      {"a number", "7", nullptr, -32600, "invalid request"},
      {"unknown method", R"({"jsonrpc":"2.0","id":"u","method":"tools/nope"})", "u", -32601, "unknown method: tools/nope"},
      {"no method", R"({"jsonrpc":"2.0","id":3})", 3, -32601, "unknown method: "},
      {"cancel without requestId", R"({"id":4,"method":"notifications/cancelled","params":{}})", 4, -32601,
       "unknown method: notifications/cancelled"},
      {"call without name", R"({"id":5,"method":"tools/call","params":{"arguments":{}}})", 5, -32602, "invalid params"},
      {"call name not a string", R"({"id":6,"method":"tools/call","params":{"name":7}})", 6, -32602, "invalid params"},
      {"call params not an object", R"({"id":7,"method":"tools/call","params":"voro_send"})", 7, -32602,
       "invalid params"},
      {"string arguments", R"({"id":8,"method":"tools/call","params":{"name":"voro_send","arguments":"x"}})", 8,
       -32602, "invalid params"},
      {"unknown voro tool", R"({"id":9,"method":"tools/call","params":{"name":"voro_nope","arguments":{}}})", 9,
       -32602, "unknown tool: voro_nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.send(c.line);
    const Json reply = server.message();
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ("2.0", reply["jsonrpc"]);
    EXPECT_EQ(c.id, reply["id"]);
    EXPECT_EQ(c.code, reply["error"]["code"]);
    EXPECT_EQ(0u, reply["error"]["message"].get<std::string>().rfind(c.message, 0)) << reply.dump();
  }
  // Blank lines and notifications get nothing; the next request is answered.
  server.send("   ");
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.send(R"({"jsonrpc":"2.0","method":"ping"})");
  server.send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":10,"result":{}})", server.line().value_or(""));
  server.close_input();
  EXPECT_EQ(0, server.exit_status().value_or(-1));
}

TEST(McpServer, AnswersPingWithTheRequestIdUnchanged) {
  test_support::TempHome home;
  McpPipe server;
  for (const Json& id : {Json("abc"), Json(42), Json(nullptr), Json{{"k", 1}}}) {
    const Json reply = server.request("ping", Json(), id);
    EXPECT_EQ((Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}), reply);
  }
}

TEST(McpServer, InitializeNamesTheServerAndEchoesOnlyPublishedVersions) {
  test_support::TempHome home;
  McpPipe server;
  struct Case {
    Json params;
    const char* version;
  };
  const Case cases[] = {
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"}, {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"}, {{{"protocolVersion", "1999-01-01"}}, "2025-06-18"},
      {{{"protocolVersion", 7}}, "2025-06-18"},            {Json(), "2025-06-18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const Json result = server.request("initialize", c.params)["result"];
    ASSERT_TRUE(result.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ((std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}), keys);
    EXPECT_EQ(c.version, result["protocolVersion"]);
    EXPECT_EQ((Json{{"tools", {{"listChanged", true}}}}), result["capabilities"]);
    EXPECT_EQ((Json{{"name", "voro"}, {"version", "1.0.0"}}), result["serverInfo"]);
    const std::string instructions = result["instructions"];
    EXPECT_EQ(0u, instructions.rfind("Voro runs coding agents in parallel", 0));
    EXPECT_TRUE(instructions.ends_with("same repository."));
  }
}

TEST(McpServer, InstructionsStartWithTheSessionsMemoryNote) {
  test_support::TempHome home;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  test_support::ScopedEnv session("VORO_SESSION_ID", id);
  const auto memory = paths::session_dir(id) / "memory.md";
  home.write(std::filesystem::relative(memory, home.path()), "\n  Note about the project \n\n");
  McpPipe server;
  const std::string with_note = server.request("initialize")["result"]["instructions"];
  EXPECT_EQ(0u, with_note.rfind("Note about the project\n\nVoro runs coding agents", 0)) << with_note;

  home.write(std::filesystem::relative(memory, home.path()), " \n\t ");
  const std::string blank = server.request("initialize")["result"]["instructions"];
  EXPECT_EQ(0u, blank.rfind("Voro runs coding agents", 0)) << blank;
}

}  // namespace
