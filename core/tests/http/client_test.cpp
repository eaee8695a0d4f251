/*
 * Exercises HTTP at three levels: a plain client, the address rules, and a fetch that applies such
 * rules and a size limit before handing back a complete body. The network tests run against an
 * HttpServer on the local machine, queue its answers or give it a handler before the request, and
 * then read its request log to see what was really sent. A call gives either an answer or an error
 * with a text. The client's body is read separately from its head, so a test can look at the
 * status first and then take the body whole or line by line.
 */
#include "core/http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/http/address.h"
#include "core/http/fetch.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"

using test_support::HttpServer;

namespace {

// The second duration limits the wait for the answer's head, as the one-second test further down
// shows. At 30 s it stays out of the way of a local server.
http_client::Agent plain_client() { return http_client::agent(std::chrono::seconds(30), std::chrono::seconds(30)); }

TEST(HttpClient, SendsHeadersInOrderAndReadsTheAnswer) {
  HttpServer server;
  HttpServer::Response r = HttpServer::json(R"({"ok":true})");
  r.headers.emplace_back("Mcp-Session-Id", "abc");
  server.push(r);
  auto answer = http_client::request(plain_client(), "POST", server.url("/mcp"),
                                     {{"X-First", "1"}, {"X-Second", "2"}}, std::string_view("hello"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(200, answer->status);
  // Header names are matched without regard to case, and a missing header gives no value instead
  // of an empty one.
  EXPECT_EQ("abc", answer->header("mcp-session-id").value_or(""));
  EXPECT_EQ("application/json", answer->header("CONTENT-TYPE").value_or(""));
  EXPECT_EQ(std::nullopt, answer->header("x-missing"));
  auto body = answer->body.read_all();
  ASSERT_TRUE(body);
  EXPECT_EQ(R"({"ok":true})", *body);

  auto seen = server.requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("POST", seen[0].method);
  EXPECT_EQ("/mcp", seen[0].target);
  EXPECT_EQ("hello", seen[0].body);
  // The client adds headers of its own, such as User-Agent, so only names that start with X- are
  // collected. Their order in the list is the order in which they were sent.
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen[0].headers) {
    if (name.rfind("X-", 0) == 0) ours.push_back(name + "=" + value);
  }
  EXPECT_EQ((std::vector<std::string>{"X-First=1", "X-Second=2"}), ours);
  // An Expect header would have the client wait for the server's go-ahead before it sends the
  // body.
  EXPECT_EQ(std::nullopt, seen[0].header("Expect"));
  EXPECT_EQ("Voro", seen[0].header("User-Agent").value_or(""));
}

// The answer's first lines must be readable while the stream is still open,
// or server-sent events would wait for the end of a stream that never ends.
TEST(HttpClient, StreamsTheBodyAsItArrives) {
  HttpServer server;
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  // The chunks deliberately don't match the lines: the \n that opens the second chunk is the empty
  // line, and data: two is complete only with the third chunk. Line ends are dropped, \r\n as well
  // as \n.
  r.chunks = {"data: one\r\n", "\ndata: two", "\n"};
  r.hold_open = true;
  server.push(r);
  auto answer = http_client::request(plain_client(), "GET", server.url("/events"), {}, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text();
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    // The result has two layers: the outer one may be an error, the inner one may hold no line.
    // Hence the two checks and the double dereference.
    auto line = answer->body.read_line();
    ASSERT_TRUE(line) << line.error().text();
    ASSERT_TRUE(line->has_value());
    lines.push_back(**line);
  }
  EXPECT_EQ((std::vector<std::string>{"data: one", "", "data: two"}), lines);
}

TEST(HttpClient, AnswersARedirectWithoutFollowingIt) {
  // This server exists only to log a request if the redirect were followed, which could carry the
  // Authorization header to an address the caller never chose.
  HttpServer elsewhere;
  HttpServer server;
  HttpServer::Response r;
  r.status = 302;
  r.headers = {{"Location", elsewhere.url("/stolen")}};
  server.push(r);
  auto answer = http_client::request(plain_client(), "POST", server.url("/"), {{"Authorization", "Bearer t"}},
                                     std::string_view("{}"));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(302, answer->status);
  ASSERT_TRUE(answer->body.read_all());
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClient, ReusesTheAgentForManyRequests) {
  // The handler echoes the body, so each answer shows which request it belongs to and a mix-up
  // between reuses would be seen.
  HttpServer server([](const HttpServer::Request& req) { return HttpServer::json(req.body); });
  http_client::Agent client = plain_client();
  for (int i = 0; i < 5; ++i) {
    std::string body = std::to_string(i);
    auto answer = http_client::request(client, "POST", server.url("/"), {}, std::string_view(body));
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(body, answer->body.read_all().value_or("?"));
  }
}

TEST(HttpClient, FailsWithoutAnAnswer) {
  // The server is destroyed at the end of the inner block, which leaves a port number where
  // nothing listens any more.
  int port;
  {
    HttpServer gone;
    port = gone.port();
  }
  auto refused = http_client::request(plain_client(), "GET", "http://127.0.0.1:" + std::to_string(port) + "/", {},
                                      std::nullopt);
  EXPECT_FALSE(refused);

  auto other_protocol = http_client::request(plain_client(), "GET", "file:///etc/passwd", {}, std::nullopt);
  EXPECT_FALSE(other_protocol);

  HttpServer server;
  // A line break in a value would start a second header on the wire. The request is refused before
  // anything is sent, and the error gives only the header's name, not its value.
  auto injected = http_client::request(plain_client(), "GET", server.url("/"), {{"X-A", "1\r\nX-B: 2"}}, std::nullopt);
  ASSERT_FALSE(injected);
  EXPECT_EQ("the header X-A is not a valid header", injected.error().text());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, GivesUpWaitingForTheHeadAtItsLimit) {
  // Declared before the server, whose handler refers to it, so that it is destroyed after the
  // server.
  std::atomic<bool> release{false};
  HttpServer server([&](const HttpServer::Request&) {
    test_support::wait_until([&] { return release.load(); });
    return HttpServer::json("{}");
  });
  auto answer = http_client::request(http_client::agent(std::nullopt, std::chrono::seconds(1)), "GET", server.url("/"),
                                     {}, std::nullopt);
  // Set before the assertion, which may leave the test: the handler must not be left waiting for
  // it.
  release = true;
  ASSERT_FALSE(answer);
  EXPECT_EQ("no answer came within 1 s", answer.error().text());
}

TEST(HttpAddress, ParsesAndChecksAddresses) {
  struct Case {
    const char* text;
    bool valid;
    bool allowed;
    const char* host;
  };
  const Case cases[] = {
      {"https://example.com/mcp", true, true, "example.com"},
      {"https://user:pw@example.com:8443/x?y#z", true, true, "example.com"},
      {"http://127.0.0.1:9000/mcp", true, true, "127.0.0.1"},
      {"http://LOCALHOST/", true, true, "LOCALHOST"},
      {"http://[::1]:80/", true, true, "[::1]"},
      {"http://example.com/", true, false, "example.com"},
      {"http://127.0.0.1.evil.com/", true, false, "127.0.0.1.evil.com"},
      {"ftp://example.com/", true, false, "example.com"},
      {"https://", false, false, ""},
      {"https://exa mple.com/", false, true, ""},
      {"https://example.com:99999/", false, true, ""},
      {"example.com", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = http_address::parse(c.text);
    EXPECT_EQ(c.valid, parsed.has_value());
    if (parsed) {
      EXPECT_EQ(c.host, parsed->host);
    }
    EXPECT_EQ(c.allowed, http_address::is_allowed(c.text));
  }
}

TEST(HttpAddress, BlocksPrivateRangesButNotLoopback) {
  struct Case {
    const char* ip;
    bool blocked;
  };
  // The rows sit on the edges of the ranges: 172.16 to 172.31, 100.64 to 100.127 and fe80 to febf
  // are blocked, the next value up is not. An IPv4 address inside IPv6 is judged by its IPv4 part,
  // so ::ffff:a9fe:a9fe counts as 169.254.169.254. A host name gives false, which says nothing
  // about where it resolves.
  const Case cases[] = {
      {"10.0.0.1", true},        {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.1.1", true},     {"192.169.0.1", false},   {"169.254.169.254", true}, {"100.64.0.1", true},
      {"100.127.255.255", true}, {"100.128.0.1", false},   {"127.0.0.1", false},     {"8.8.8.8", false},
      {"::1", false},            {"fc00::1", true},        {"fd12:3456::1", true},   {"fe80::1", true},
      {"febf::1", true},         {"fec0::1", false},       {"::ffff:10.1.2.3", true}, {"::ffff:127.0.0.1", false},
      {"::ffff:a9fe:a9fe", true}, {"2001:db8::1", false},  {"example.org", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(http_address::blocked_ip(c.ip), c.blocked);
  }
}

TEST(Fetch, RefusesAddressesBeforeAnyRequest) {
  HttpServer server;
  struct Case {
    std::string url;
    std::optional<std::vector<std::string>> hosts;
    std::string error;
  };
  // Each row gets one step further: the first fails on its scheme, the second has https but does
  // not parse, and the third is an accepted loopback address stopped by the list of hosts.
  const Case cases[] = {
      {"http://example.com/", std::nullopt, "http://example.com/ is not an https address."},
      {"https://exa mple.com/", std::nullopt, "https://exa mple.com/ is not a valid address."},
      {server.url("/"), std::vector<std::string>{"example.com"}, "The address 127.0.0.1 is not allowed for this request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fetch::Request req;
    req.url = c.url;
    req.allowed_hosts = c.hosts;
    auto got = fetch::fetch(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Fetch, ReturnsTheAnswerWithinItsLimit) {
  HttpServer server;
  // The limit is inclusive: 2048 bytes pass and 2049 fail. A 404 is still an answer, not an error.
  // The answers are used in the order pushed, so the second fetch of the same request gets the
  // longer one.
  server.push(HttpServer::json(std::string(2048, 'x'), 404));
  server.push(HttpServer::json(std::string(2049, 'x')));
  fetch::Request req;
  req.method = "POST";
  req.url = server.url("/token");
  req.body = "a=b";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.allowed_hosts = std::vector<std::string>{"127.0.0.1"};
  req.limit = 2048;
  auto got = fetch::fetch(req);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(404, got->status);
  EXPECT_EQ(2048u, got->body.size());
  EXPECT_EQ("a=b", server.requests().at(0).body);

  auto over = fetch::fetch(req);
  ASSERT_FALSE(over);
  EXPECT_EQ("The response ran past 2 KB.", over.error().text());
}

}  // namespace
