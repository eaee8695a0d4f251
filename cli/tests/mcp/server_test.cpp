// The tool server on a raw pipe: what it answers, what it refuses and that it
// keeps reading after a refusal.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/mcp/mcp_pipe.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using mcp_test::Json;
using mcp_test::McpPipe;

// One server process takes all the lines in turn, so a refusal that stopped it or left part of a
// line unread would fail the next case.
TEST(McpServer, RefusesBadRequestsAndKeepsServing) {
  test_support::TempHome home;
  McpPipe server;
  // The id is the one the reply must carry: the request's own when it is a string or a number, and
  // null when the line could not be parsed, was not an object or had an id of another type.
  struct Case {
    const char* name;
    std::string line;
    Json id;
    int code;
    const char* message;  // the start of the message
  };
  // Some rows fix the order of the checks. A line with both a bad id and no version is refused for
  // the id, and a tools/call with a bad id is refused before its tool is looked at. The cancel row
  // carries id 4, so it is treated as a request and answered, unlike a notification.
  const std::vector<Case> cases = {
      {"garbled", "{\"jsonrpc\":", nullptr, -32700, "parse error"},
      {"not UTF-8", "{\"id\":1,\"method\":\"ping\xff\"}", nullptr, -32700, "parse error"},
      {"not an object", "[1,2]", nullptr, -32600, "invalid request"},
      {"a number", "7", nullptr, -32600, "invalid request"},
      {"unknown method", R"({"jsonrpc":"2.0","id":"u","method":"tools/nope"})", "u", -32601, "unknown method: tools/nope"},
      {"cancel without requestId", R"({"jsonrpc":"2.0","id":4,"method":"notifications/cancelled","params":{}})", 4,
       -32601, "unknown method: notifications/cancelled"},
      {"call without name", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})", 5, -32602,
       "invalid params"},
      {"call name not a string", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":7}})", 6, -32602,
       "invalid params"},
      {"call params not an object", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":"voro_send"})", 7,
       -32602, "invalid params"},
      {"string arguments",
       R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"voro_send","arguments":"x"}})", 8, -32602,
       "invalid params"},
      {"unknown voro tool",
       R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"voro_nope","arguments":{}}})", 9, -32602,
       "unknown tool: voro_nope"},
      {"no version", R"({"id":11,"method":"ping"})", 11, -32600, "invalid request: \"jsonrpc\" must be \"2.0\""},
      {"version 1.0", R"({"jsonrpc":"1.0","id":12,"method":"ping"})", 12, -32600, "invalid request: \"jsonrpc\""},
      {"version as a number", R"({"jsonrpc":2.0,"id":13,"method":"ping"})", 13, -32600, "invalid request: \"jsonrpc\""},
      {"no method", R"({"jsonrpc":"2.0","id":3})", 3, -32600, "invalid request: method must be a string"},
      {"method a number", R"({"jsonrpc":"2.0","id":14,"method":7})", 14, -32600, "invalid request: method must be"},
      {"method null", R"({"jsonrpc":"2.0","id":15,"method":null})", 15, -32600, "invalid request: method must be"},
      {"id an object", R"({"jsonrpc":"2.0","id":{"k":1},"method":"ping"})", nullptr, -32600,
       "invalid request: id must be a string, a number or null"},
      {"id an array", R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", nullptr, -32600, "invalid request: id must be"},
      {"id a boolean", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", nullptr, -32600, "invalid request: id must be"},
      {"a bad id and no version", R"({"id":{},"method":"ping"})", nullptr, -32600, "invalid request: id must be"},
      {"a call with a bad id", R"({"jsonrpc":"2.0","id":[2],"method":"tools/call","params":{"name":"voro_board_read"}})",
       nullptr, -32600, "invalid request: id must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.send(c.line);
    const Json reply = server.message();
    // A timeout gives a null value, and looking up members of a constant null is not allowed, so
    // the test has to stop here.
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ("2.0", reply["jsonrpc"]);
    EXPECT_EQ(c.id, reply["id"]);
    EXPECT_EQ(c.code, reply["error"]["code"]);
    // rfind from position 0 can match only at the very start, so a result of 0 means the message
    // begins with the expected text and may go on after it.
    EXPECT_EQ(0u, reply["error"]["message"].get<std::string>().rfind(c.message, 0)) << reply.dump();
  }
  // Blank lines, notifications (even ill-formed ones) and responses get
  // nothing; the next request is answered.
  server.send("   ");
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.send(R"({"jsonrpc":"2.0","method":"ping"})");
  server.send(R"({"method":"ping"})");
  server.send(R"({"jsonrpc":"1.0","method":"notifications/initialized"})");
  server.send(R"({"jsonrpc":"2.0","method":7})");
  // With an id this same line is refused in the table above ("no method", id 3). Without one there
  // is nobody to answer, so it passes in silence.
  server.send(R"({"jsonrpc":"2.0"})");
  server.send(R"({"jsonrpc":"2.0","id":1,"result":{}})");
  server.send(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no"}})");
  // A result or error member marks the line as a response, so even an id of a forbidden type
  // brings no refusal. Answering responses could make two peers send errors back and forth.
  server.send(R"({"id":{"k":1},"result":{}})");
  server.send(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  // Replies come in order on one pipe, so if one of the silent lines had been answered, that
  // answer would be read below in place of this one.
  server.send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":10,"result":{}})", server.line().value_or(""));
  server.close_input();
  // The end of its input is the server's signal to finish, and it must do so with status 0. The -1
  // stands for a server still running at the time limit.
  EXPECT_EQ(0, server.exit_status().value_or(-1));
}

// The peak of the process's resident memory, in KiB; 0 when unreadable.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 skips "VmHWM:". atol then passes over the blanks and stops at the unit, so "VmHWM:
    // 70000 kB" gives 70000.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST(McpServer, RefusesALineOver64MiBWithoutHoldingItAndGoesOn) {
  test_support::TempHome home;
  // 64 << 20 is 67108864 bytes.
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  {
    // A request of exactly the limit is served.
    McpPipe server;
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    const std::string tail = R"("}})";
    // The padding fills the line to the limit exactly: the head is 57 bytes and the tail 3, which
    // leaves 67108804. The newline that send adds comes on top, so it must not count towards the
    // limit.
    server.send(head + std::string(kLimit - head.size() - tail.size(), 'x') + tail);
    EXPECT_EQ(R"({"jsonrpc":"2.0","id":1,"result":{}})", server.line().value_or(""));
  }
  // The peak is kept for the life of a process, so the long line gets a new server that has not
  // already held a full 64 MiB request.
  McpPipe server;
  // One three times as long is refused as soon as it passes the limit, and
  // the server reads on to its end and serves the next line.
  server.send(std::string(3 * kLimit, 'x'));
  // The write of 192 MiB blocks while the pipe is full, so by now the server has taken nearly all
  // of it. The id is null because the line was never parsed.
  const Json refused = server.message();
  EXPECT_EQ(nullptr, refused["id"]);
  EXPECT_EQ(-32700, refused["error"]["code"]);
  EXPECT_EQ("parse error: the line is longer than 64 MiB", refused["error"]["message"]);
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":2,"result":{}})", server.line().value_or(""));
  // Never near the whole line at once: the limit and some room, not 192 MiB.
  const long peak = peak_kib(server.pid());
  // An unreadable status gives 0, which would pass the upper bound below without measuring
  // anything.
  EXPECT_GT(peak, 0);
  // The bound is 153600 KiB, while the long line alone would take 196608 KiB.
  EXPECT_LT(peak, 150L * 1024) << peak << " KiB";
}

TEST(McpServer, AnswersPingWithTheRequestIdUnchanged) {
  test_support::TempHome home;
  McpPipe server;
  // A null id still makes the line a request that gets an answer, unlike a missing id. The
  // fraction shows that numbers are not cut to integers.
  for (const Json& id : {Json("abc"), Json(42), Json(-1.5), Json(nullptr)}) {
    const Json reply = server.request("ping", Json(), id);
    EXPECT_EQ((Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}), reply);
  }
}

// The initialize answer names the tools the server lists, so it asks the
// daemon for the gateway's tools as tools/list does.
struct GatewayOfNoTools {
  // The daemon is declared below but already built when this body runs, since members are made
  // before the constructor's body. Tests create their TempHome first, because the daemon needs its
  // socket there.
  GatewayOfNoTools() { daemon.on<proto::ClientMsg::ListMcpTools>({proto::ServerMsg::McpTools{"[]"}}); }
  test_support::FakeDaemon daemon;
};

TEST(McpServer, InitializeNamesTheServerAndEchoesOnlyPublishedVersions) {
  test_support::TempHome home;
  GatewayOfNoTools gateway;
  McpPipe server;
  struct Case {
    Json params;
    const char* version;
  };
  // A known version comes back as sent. An unknown one, a number and absent params all fall back
  // to 2025-06-18; for the last row request leaves params out because its value is null.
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
    // The keys are compared in the order sent, so moving a member in the answer fails here even
    // when its value is right.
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
  // The server finds the note through this variable, which must be set before the child is
  // spawned.
  test_support::ScopedEnv session("VORO_SESSION_ID", id);
  GatewayOfNoTools gateway;
  const auto memory = paths::session_dir(id) / "memory.md";
  // home.write takes a path inside the home, so the absolute session path is made relative first.
  // The blanks around the note are there to be trimmed: the instructions must start with its first
  // letter, and one empty line must separate it from the usual text.
  home.write(std::filesystem::relative(memory, home.path()), "\n  Note about the project \n\n");
  McpPipe server;
  const std::string with_note = server.request("initialize")["result"]["instructions"];
  EXPECT_EQ(0u, with_note.rfind("Note about the project\n\nVoro runs coding agents", 0)) << with_note;

  // The same server is asked again, so the note must be read anew for each initialize. A note of
  // blanks alone must add nothing, not even the separating empty line.
  home.write(std::filesystem::relative(memory, home.path()), " \n\t ");
  const std::string blank = server.request("initialize")["result"]["instructions"];
  EXPECT_EQ(0u, blank.rfind("Voro runs coding agents", 0)) << blank;
}

}  // namespace
