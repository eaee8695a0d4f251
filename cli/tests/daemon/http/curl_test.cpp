/*
 * Checks how a request is handed to curl and how curl's output is read back. The request becomes a
 * config text, the answer is parsed from header blocks and body, and the time and failure come
 * from curl's error output. The first tests feed these steps fixed text, so they need no network.
 * The last ones run curl itself against this machine, with a working server, an oversized answer
 * and a closed port.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cli/daemon/http/curl.h"
#include "tests/support/http_server.h"

namespace {

using http::HttpRequest;
using test_support::HttpServer;

TEST(CurlConfig, QuotesValuesAndSaysWhatCurlSends) {
  // Curl reads its config line by line, so a raw newline in a value would end the option and turn
  // the rest into another one. Tabs, line breaks, quotes and backslashes are therefore escaped,
  // while the control byte 0x01 goes through as it is.
  EXPECT_EQ(http::config_line("header", "a\tb\nc\vd\re\"f\\g\x01h"), "header = \"a\\tb\\nc\\vd\\re\\\"f\\\\g\x01h\"\n");
  struct Case {
    const char* name;
    HttpRequest request;
    const char* want;
  };
  // Curl writes this after the transfer. "%{stderr}" sends it to the error output, which keeps it
  // out of the body, and the leading line break puts the marker on a line of its own.
  const char* kEnd = "write-out = \"%{stderr}\\n@@voro-time %{time_total}\\n\"\n";
  // HEAD uses curl's "head" option, since merely renaming the method would leave curl waiting for
  // a body that never comes. The empty "Content-Type:" removes the form type curl adds to data by
  // itself. Header names are compared without regard to case, so "USER-agent" keeps the default
  // agent from being added.
  const Case cases[] = {
      {"head", {"HEAD", "http://h/", {}, std::nullopt}, "url = \"http://h/\"\nhead\nuser-agent = \"Voro\"\n"},
      {"body without a content type", {"POST", "http://h/", {{"X", "1"}}, "{}"},
       "url = \"http://h/\"\nrequest = \"POST\"\nheader = \"X: 1\"\ndata-raw = \"{}\"\nheader = \"Content-Type:\"\n"
       "user-agent = \"Voro\"\n"},
      {"content type and agent of any case", {"PUT", "http://h/", {{"content-TYPE", "a/b"}, {"USER-agent", "me"}}, "x"},
       "url = \"http://h/\"\nrequest = \"PUT\"\nheader = \"content-TYPE: a/b\"\nheader = \"USER-agent: me\"\n"
       "data-raw = \"x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::curl_config(c.request), std::string(c.want) + kEnd);
  }
  // The index ties this check to the order of the arguments: one inserted earlier moves the value
  // away from position 10.
  EXPECT_EQ(http::curl_args(true)[10], "3");
  EXPECT_EQ(http::curl_args(false)[10], "10");
}

TEST(CurlOutput, ReadsTheFinalAnswer) {
  struct Case {
    const char* name;
    std::string output;
    std::string want;  // status|reason|headers|body, or the error
  };
  // Curl can print several header blocks, for an interim 100 or a proxy's reply, and only the last
  // one counts. A blank line inside the body must not be taken for another header end. Headers
  // split at the first colon, so "K: a:b" gives "a:b", and lines without a colon or name are
  // dropped. The code must fit 16 bits, which 70000 exceeds.
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nA: 1\r\nB:  two words \r\n\r\nbody\r\n\r\nmore", "200|OK|A=1;B=two words;|body\r\n\r\nmore"},
      {"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX: y\r\n\r\n", "201|Created|X=y;|"},
      {"proxy", "HTTP/1.1 200 Connection Established\r\n\r\nHTTP/2 404\r\n\r\nnope", "404|||nope"},
      {"lines without colon or name", "HTTP/1.1 200 OK\nnone\n: v\nK: a:b\n\n", "200|OK|K=a:b;|"},
      {"plus sign and long reason", "HTTP/1.1 +503 Service Not Here\r\n\r\n", "503|Service Not Here||"},
      {"no header block", "HTTP/1.1 200 OK\r\nA: 1\r\n", "error: the response came without an HTTP header"},
      {"letters for a code", "HTTP/1.1 abc OK\r\n\r\n", "error: unexpected answer: HTTP/1.1 abc OK"},
      {"no code", "garbage\r\n\r\n", "error: unexpected answer: garbage"},
      {"code past 16 bits", "HTTP/1.1 70000 X\r\n\r\n", "error: unexpected answer: HTTP/1.1 70000 X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<http::CurlAnswer> got = http::parse_curl_output(c.output);
    // The result is folded into one string, so a row can expect either an answer or an error.
    std::string text;
    if (!got) {
      text = "error: " + got.error().text();
    } else {
      text = std::to_string(got->status) + "|" + got->reason + "|";
      for (const auto& [n, v] : got->headers) text += n + "=" + v + ";";
      text += "|" + got->body;
    }
    EXPECT_EQ(text, c.want);
  }
}

TEST(CurlOutput, ReadsTheTimeAndCurlsFailures) {
  // Seconds become milliseconds rounded to the nearest: 0.0123 s is 12.3 and gives 12, 0.0125 s is
  // 12.5 and gives 13. A negative, unreadable or missing time gives 0.
  EXPECT_EQ(http::curl_time_ms("x\n@@voro-time 0.0123\n"), 12u);
  EXPECT_EQ(http::curl_time_ms("@@voro-time 0.0125\r\n"), 13u);
  EXPECT_EQ(http::curl_time_ms("@@voro-time -1\n"), 0u);
  EXPECT_EQ(http::curl_time_ms("@@voro-time soon\n"), 0u);
  EXPECT_EQ(http::curl_time_ms("nothing"), 0u);
  struct Case {
    const char* err;
    const char* want;
  };
  // Codes 6, 7 and 28 get wording of their own, built from the URL without its scheme or from the
  // time limit. Other codes keep curl's message, or the bare code when that is empty. The time
  // marker is left out wherever it stands, and output with nothing else in it gives "curl failed".
  const Case cases[] = {
      {"curl: (6) Could not resolve host: api.example\n@@voro-time 0.1\n", "could not find the host api.example"},
      {"@@voro-time 0.0\ncurl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused\n",
       "nothing answered at api.example/x (Failed to connect to 127.0.0.1 port 9: Connection refused)"},
      {"curl: (28) Operation timed out after 30001 milliseconds\n", "ran past 30 s without finishing"},
      {"curl: (35) TLS went wrong\n", "TLS went wrong"},
      {"curl: (35) \n", "(35)"},
      {"something odd\n", "something odd"},
      {"  \n@@voro-time 1\n", "curl failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(http::curl_failure(c.err, "http://api.example/x"), c.want);
  }
}

// The values are chosen to break careless passing: curl would expand "[1]" in a URL as a range,
// and the quotes and backslash must survive the config text. The server has to see all of them
// unchanged, and no Content-Type, as none was given.
TEST(CurlRun, SendsTheRequestAndReadsTheAnswer) {
  HttpServer server;
  HttpServer::Response r = HttpServer::json(R"({"ok":true})", 201);
  r.headers.emplace_back("X-Request-Id", "r1");
  server.push(r);
  Result<http::CurlAnswer> got = http::run_curl(
      {"POST", server.url("/login?a=[1]"), {{"Authorization", "Bearer t\"k"}}, "{\"u\":\"a\\\"\"}"}, true);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, R"({"ok":true})");
  EXPECT_FALSE(got->truncated);
  const std::vector<HttpServer::Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/login?a=[1]");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t\"k");
  EXPECT_EQ(seen[0].header("User-Agent"), "Voro");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].body, "{\"u\":\"a\\\"\"}");
}

// Reaching the limit is not a failure: the start of the answer is returned and marked as
// truncated. The body ends a little below the limit because the headers count toward it, hence the
// margin of 1024 bytes.
TEST(CurlRun, CutsAnAnswerPastOneMebibyte) {
  HttpServer server;
  server.push(HttpServer::json(std::string(2 * 1024 * 1024, 'x')));
  Result<http::CurlAnswer> got = http::run_curl({"GET", server.url("/big"), {}, std::nullopt}, true);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->truncated);
  EXPECT_EQ(got->status, 200);
  EXPECT_LT(got->body.size(), http::kCurlReadLimit);
  EXPECT_GT(got->body.size(), http::kCurlReadLimit - 1024);
}

TEST(CurlRun, SaysNothingAnsweredAtAClosedPort) {
  // A port that was free a moment ago: bound, read and closed again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes bind choose a free one; getsockname then tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  Result<http::CurlAnswer> got = http::run_curl({"GET", "http://127.0.0.1:" + port + "/", {}, std::nullopt}, true);
  ASSERT_FALSE(got);
  // Only the start is compared, because the text in brackets after it is curl's own.
  EXPECT_TRUE(got.error().text().starts_with("nothing answered at 127.0.0.1:" + port)) << got.error().text();
}

}  // namespace
