// `voro mcp-bridge` against a scripted HTTP server on 127.0.0.1: what each
// kind of answer turns into on standard output, and which headers go out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "tests/support/http_server.h"

namespace {

using mcp_test::Json;
using mcp_test::McpPipe;
using test_support::HttpServer;

// Plays a scripted HTTP server and the bridge's parent at once. A test pushes responses, starts
// the bridge, sends the configuration as the first input line and then one JSON-RPC message per
// line, and compares what the bridge prints with exact text. Responses go out in the order they
// were pushed, so the script must be in place before the message that uses it. The requests the
// server recorded then show which headers and bodies left the bridge. The small builders make
// responses, messages and expected error lines.
HttpServer::Response status(int code, std::string body = "", HttpServer::Headers headers = {}) {
  HttpServer::Response r;
  r.status = code;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The stream is left open after the last chunk, so a bridge that waits for the end of the body
// before it prints would never deliver the answer. Chunks are listed separately so that a test can
// cut an event in the middle.
HttpServer::Response events(std::vector<std::string> chunks) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.chunks = std::move(chunks);
  r.hold_open = true;
  return r;
}

// The default is an empty object rather than null, so the key "headers" is present in the line
// even when a test sets none.
std::string config(const std::string& url, const Json& headers = Json::object()) {
  return Json{{"url", url}, {"headers", headers}}.dump();
}

Json call(int id) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "echo"}}}};
}

// The id is a Json value, not an int, so that it keeps its type in the expected line. -32000 lies
// in the range JSON-RPC leaves to implementations for server errors.
std::string error_line(const Json& id, const std::string& text) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", text}}}}.dump();
}

TEST(McpBridge, RefusesABadFirstLineWith64) {
  const std::string refusal =
      R"({"t":"error","message":"Invalid input: the first line must be {\"url\", \"headers\"}."})"
      "\n";
  // In order: no input at all, a scheme other than http or https, no url, text that is not JSON,
  // and a scheme in capitals. The last one pins that the scheme is compared with case, since the
  // same address in small letters has an accepted scheme.
  for (const char* input : {"", "{\"url\":\"ftp://example.com/mcp\"}\n", "{\"headers\":{}}\n", "not json\n",
                            "{\"url\":\"HTTPS://example.com/\"}\n"}) {
    SCOPED_TRACE(input);
    voro_run::Ran ran = voro_run::run_with_input({"mcp-bridge"}, std::string(input));
    // 64 is EX_USAGE in sysexits.h, the usual code for a command that was used wrongly.
    EXPECT_EQ(64, ran.code) << ran.err;
    EXPECT_EQ(refusal, ran.out);
  }
}

TEST(McpBridge, RepeatsTheSessionAndProtocolVersionAndSendsOnlyTextHeaders) {
  HttpServer server;
  // This answer is where the bridge learns both values it must repeat: the protocol version from
  // the result in the body, the session id from the header added below.
  HttpServer::Response init = HttpServer::json(
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})");
  init.headers.emplace_back("Mcp-Session-Id", "session-1");
  server.push(init);
  server.push(status(202));
  // One HTTP body holding an array of two messages must come out as two lines, in the order of the
  // array.
  server.push(HttpServer::json(R"([{"jsonrpc":"2.0","id":2,"result":{}},{"jsonrpc":"2.0","method":"note"}])"));

  McpPipe bridge({"mcp-bridge"});
  // X-Two is a number, not a string, so it must be dropped without making the whole configuration
  // invalid.
  bridge.send(config(server.url("/mcp"), Json{{"X-One", "1"}, {"X-Two", 2}}));
  bridge.post(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}});
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})", bridge.line());
  // A notification's 202 writes nothing: the next line is the next answer.
  bridge.post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Waits until the notification has reached the server. With both messages under way at once,
  // tools/list could take the 202 and the notification the array.
  ASSERT_TRUE(server.wait_requests(2));
  bridge.post(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":2,"result":{}})", bridge.line());
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"note"})", bridge.line());

  auto seen = server.requests();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("/mcp", seen[0].target);
  EXPECT_EQ("1", seen[0].header("X-One").value_or(""));
  EXPECT_EQ(std::nullopt, seen[0].header("X-Two"));
  EXPECT_EQ("application/json", seen[0].header("Content-Type").value_or(""));
  EXPECT_EQ("application/json, text/event-stream", seen[0].header("Accept").value_or(""));
  // The first request cannot carry either header, because both values come from its own answer.
  EXPECT_EQ(std::nullopt, seen[0].header("Mcp-Session-Id"));
  EXPECT_EQ(std::nullopt, seen[0].header("MCP-Protocol-Version"));
  // Starts at 1 to skip initialize: the notification at 1 and tools/list at 2 must both repeat the
  // values.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ("session-1", seen[i].header("Mcp-Session-Id").value_or(""));
    EXPECT_EQ("2025-06-18", seen[i].header("MCP-Protocol-Version").value_or(""));
  }
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", seen[1].body);
}

TEST(McpBridge, ForwardsEventsUntilTheAnswerArrives) {
  HttpServer server;
  // A progress notification, then the answer split over two data: lines,
  // then an event the bridge must not read: its stream stays open.
  server.push(events({"event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n",
                      "data: {\"jsonrpc\":\"2.0\",\"id\":7,\n", "data: \"result\":{\"ok\":1}}\n\n",
                      "data: {\"jsonrpc\":\"2.0\",\"method\":\"late\"}\n\n"}));
  server.push(events({"data: {\"jsonrpc\":\"2.0\",\"id\":\"8\",\"result\":{}}\n\n"}));
  McpPipe bridge({"mcp-bridge"});
  bridge.send(config(server.url("/mcp")));
  bridge.post(call(7));
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"notifications/progress"})", bridge.line());
  // The answer came in two chunks and two data: lines, which an event stream joins with a newline.
  // It is still printed as one line, because a line is what ends a message on standard output.
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":7,"result":{"ok":1}})", bridge.line());
  // The string id "8" is answered by the number 8: ids compare as texts.
  Json string_id = call(0);
  // call() makes number ids only, so the string is put in afterwards.
  string_id["id"] = "8";
  bridge.post(string_id);
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":"8","result":{}})", bridge.line());
  // The silence covers the "late" event of the first stream: reading must have stopped at the
  // answer to 7, although more data followed on the same connection.
  EXPECT_EQ(std::nullopt, bridge.line(std::chrono::milliseconds(300)));
}

TEST(McpBridge, TurnsHttpFailuresIntoErrorAnswers) {
  // Lives outside the loop because the 302 case needs its address and the last check looks at it
  // after all the bridges have run.
  HttpServer elsewhere;
  struct Case {
    const char* name;
    HttpServer::Response response;
    std::string expected;
  };
  // The wording is traced most easily with the first 500: the body "  database is down \n" is
  // trimmed and set between "server error 500: " and a full stop. With an empty body the colon
  // goes too. An empty expected text means that nothing may be printed.
  const Case cases[] = {
      {"404", status(404, "no such page"), error_line(3, "address not found (404). Check the server URL.")},
      {"405", status(405),
       error_line(3, "the address does not accept MCP over HTTP (405); it may be an SSE-only server.")},
      {"500 with words", status(500, "  database is down \n"), error_line(3, "server error 500: database is down.")},
      {"500 without a body", status(500), error_line(3, "server error 500.")},
      {"302", status(302, "", {{"Location", elsewhere.url("/mcp")}}), error_line(3, "server error 302.")},
      {"not JSON", HttpServer::json("<html>"), error_line(3, "the server response is not JSON.")},
      {"white space", HttpServer::json(" \r\n\t"), ""},
  };
  // Each case gets a new server and a new bridge, so no session or unread line passes from one to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.push(c.response);
    // A second, good answer shows that the failure ended only its own call and not the bridge.
    server.push(HttpServer::json(R"({"jsonrpc":"2.0","id":4,"result":{}})"));
    McpPipe bridge({"mcp-bridge"});
    bridge.send(config(server.url("/mcp"), Json{{"Authorization", "Bearer secret-token"}}));
    bridge.post(call(3));
    ASSERT_TRUE(server.wait_requests(1));
    // For the white space body no line is read here. The check of answer 4 below then proves the
    // silence, since a line for call 3 would have come first.
    if (!c.expected.empty()) {
      EXPECT_EQ(c.expected, bridge.line());
    }
    bridge.post(call(4));
    EXPECT_EQ(R"({"jsonrpc":"2.0","id":4,"result":{}})", bridge.line());
    EXPECT_EQ("Bearer secret-token", server.requests().at(0).header("Authorization").value_or(""));
  }
  // The redirect's target never heard of the bearer, nor of anything else.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(McpBridge, ARefusalTellsTheGatewayFirst) {
  HttpServer server;
  // The quotes inside the header value test the escaping: they must appear as \" in the JSON line.
  const HttpServer::Response refused = status(401, "no", {{"WWW-Authenticate", "Bearer resource_metadata=\"x\""}});
  // Pushed twice, once for call 5 and once for the notification after it.
  server.push(refused);
  server.push(refused);
  // Has no WWW-Authenticate header, which must give an empty string in the line and not a missing
  // key.
  server.push(status(403));
  McpPipe bridge({"mcp-bridge"});
  bridge.send(config(server.url("/mcp")));
  const std::string unauthorized =
      R"({"jsonrpc":"2.0","method":"voro/unauthorized","params":{"status":401,"wwwAuthenticate":"Bearer resource_metadata=\"x\""}})";
  bridge.post(call(5));
  EXPECT_EQ(unauthorized, bridge.line());
  EXPECT_EQ(error_line(5,
                       "access denied (401). Check this server's token, or sign in again on the Voro MCP page."),
            bridge.line());
  // A notification gets the refusal line alone.
  bridge.post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(unauthorized, bridge.line());
  bridge.post(call(6));
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"voro/unauthorized","params":{"status":403,"wwwAuthenticate":""}})",
            bridge.line());
  EXPECT_EQ(error_line(6,
                       "access denied (403). Check this server's token, or sign in again on the Voro MCP page."),
            bridge.line());
  EXPECT_EQ(std::nullopt, bridge.line(std::chrono::milliseconds(300)));
}

TEST(McpBridge, ReportsAServerItCannotReachAndEndsWithItsInput) {
  // A server is started only to get a free port and is destroyed at once, so that the connection
  // to that port is refused.
  int port;
  {
    HttpServer gone;
    port = gone.port();
  }
  McpPipe bridge({"mcp-bridge"});
  bridge.send(config("http://127.0.0.1:" + std::to_string(port) + "/mcp"));
  // A line that is not JSON has no id to answer. It must be passed over without a word, as the
  // first message read below is the one for 9.
  bridge.send("not json at all");
  bridge.post(call(9));
  Json reply = bridge.message();
  EXPECT_EQ(9, reply["id"]);
  // Only the start is fixed; what follows the colon is left open.
  EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("could not reach the server: "))
      << reply.dump();
  bridge.close_input();
  // This is the raw wait status, so WIFEXITED has to tell a normal exit from a death by signal
  // before the code is read.
  auto status = bridge.exit_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(0, WEXITSTATUS(*status));
}

}  // namespace
