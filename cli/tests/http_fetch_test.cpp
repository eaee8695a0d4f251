// `voro http-fetch`: the request line in, one answer line out, against a
// scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/tests/voro_run.h"
#include "core/base64.h"
#include "tests/support/http_server.h"

namespace {

using nlohmann::ordered_json;

// Checks that the output is one line, then parses it. The first newline must also be the last
// character: for "{}\n" it is found at 2, which is size 3 minus 1. Parsing runs with exceptions
// off, so malformed JSON gives a discarded value and the caller's comparisons fail instead of the
// test throwing. EXPECT is used because ASSERT cannot return from a function with a result.
ordered_json answer_of(const voro_run::Ran& ran) {
  EXPECT_FALSE(ran.out.empty()) << ran.err;
  EXPECT_EQ(ran.out.back(), '\n');
  EXPECT_EQ(ran.out.find('\n'), ran.out.size() - 1) << "one line only: " << ran.out;
  return ordered_json::parse(ran.out, nullptr, false);
}

TEST(HttpFetch, PerformsTheRequestAndAnswersInBase64) {
  test_support::HttpServer server;
  // The explicit length of 4 keeps the NUL and the 0xFF byte; without it the string would end
  // after "ok". Such a body cannot travel as plain JSON text, which is why the answer carries it
  // in base64.
  server.push({201, {{"X-Seen", "yes"}}, std::string("ok\0\xff", 4)});
  // Headers are an array of pairs, not an object, so that X-Two can appear twice and keep its
  // order.
  ordered_json request = {{"method", "POST"},
                          {"url", server.url("/hook?a=1")},
                          {"headers", ordered_json::array({ordered_json::array({"Authorization", "Bearer t0k"}),
                                                           ordered_json::array({"X-Two", "a"}),
                                                           ordered_json::array({"X-Two", "b"})})},
                          {"body_b64", base64::encode("payload")},
                          {"max_bytes", 5242880},
                          {"timeout_s", 5}};
  voro_run::Ran ran = voro_run::run_with_input({"http-fetch"}, request.dump() + "\n");
  EXPECT_EQ(ran.code, 0) << ran.err;
  ordered_json answer = answer_of(ran);
  EXPECT_EQ(answer["t"], "fetch");
  EXPECT_EQ(answer["status"], 201);
  EXPECT_EQ(base64::decode(answer["body_b64"].get<std::string>()).value(), std::string("ok\0\xff", 4));
  bool seen = false;
  // The server sent "X-Seen", but the answer gives header names in lowercase.
  for (const auto& pair : answer["headers"]) seen = seen || (pair[0] == "x-seen" && pair[1] == "yes");
  EXPECT_TRUE(seen) << answer.dump();

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/hook?a=1");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer t0k");
  EXPECT_EQ(got[0].body, "payload");
  // Collects the values in the order they arrived, so the comparison fails if the two X-Two
  // headers are merged, reordered or reduced to one.
  std::vector<std::string> twos;
  for (const auto& [name, value] : got[0].headers) {
    if (name == "X-Two") twos.push_back(value);
  }
  EXPECT_EQ(twos, (std::vector<std::string>{"a", "b"}));
}

TEST(HttpFetch, RefusesWhatIsNotTheRequest) {
  // The cases fail at successive depths: no text, no JSON, JSON that is not an object, an object
  // without a url, a url of the wrong type, and last a method that is unknown or empty. All of
  // them get the same message.
  for (const std::string line : {"", "not json", "[1,2]", R"({"method":"GET"})", R"({"url":5})",
                                 R"({"method":"BREW","url":"http://127.0.0.1/"})", R"({"method":"","url":"http://127.0.0.1/"})"}) {
    voro_run::Ran ran = voro_run::run_with_input({"http-fetch"}, line + "\n");
    EXPECT_EQ(ran.code, 1) << line;
    ordered_json answer = answer_of(ran);
    // Ordered JSON keeps the keys as they were written, so comparing the start of the dump also
    // pins their order: t, code, message.
    EXPECT_EQ(answer.dump().rfind("{\"t\":\"error\",\"code\":\"blocked\",\"message\":", 0), 0u) << line;
    EXPECT_EQ(answer["message"], "Invalid request: expected {method, url, …} on one line.") << line;
  }
}

// The exit code tells whether an answer came, not whether the server was content: a 404 still ends
// with 0, while a connection that fails ends with 1.
TEST(HttpFetch, AnUrlAloneIsAGetAndAnyStatusIsAnAnswer) {
  test_support::HttpServer server;
  server.push({404, {}, "nope"});
  // Unusable headers and body are left out rather than refused.
  const std::string line = R"({"url":")" + server.url("/missing") + R"(","headers":[["a"],["X-Ok","1","extra"]],"body_b64":"***"})";
  voro_run::Ran ran = voro_run::run_with_input({"http-fetch"}, line + "\n");
  EXPECT_EQ(ran.code, 0) << ran.err;
  ordered_json answer = answer_of(ran);
  EXPECT_EQ(answer["t"], "fetch");
  EXPECT_EQ(answer["status"], 404);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  // A header entry needs at least a name and a value. ["a"] is dropped, while ["X-Ok","1","extra"]
  // is sent from its first two items.
  EXPECT_EQ(server.requests()[0].header("X-Ok"), "1");
  // "***" is not base64, so the request goes out with an empty body.
  EXPECT_EQ(server.requests()[0].body, "");

  // This line is a valid request, so it passes the checks and fails only on connecting, provided
  // nothing listens on port 1. That gives the code "http" rather than "blocked".
  voro_run::Ran closed = voro_run::run_with_input({"http-fetch"}, R"({"url":"http://127.0.0.1:1/"})" "\n");
  EXPECT_EQ(closed.code, 1);
  ordered_json failed = answer_of(closed);
  EXPECT_EQ(failed["t"], "error");
  EXPECT_EQ(failed["code"], "http");
}

TEST(HttpFetch, AFailedRequestAnswersItsReason) {
  ordered_json request = {{"method", "GET"}, {"url", "http://example.invalid/"}, {"headers", ordered_json::array()},
                          {"body_b64", nullptr}, {"max_bytes", 10}, {"timeout_s", 1}};
  voro_run::Ran ran = voro_run::run_with_input({"http-fetch"}, request.dump() + "\n");
  EXPECT_EQ(ran.code, 1);
  ordered_json answer = answer_of(ran);
  EXPECT_EQ(answer["t"], "error");
  EXPECT_EQ(answer["code"], "blocked");
  EXPECT_EQ(answer["message"], "http://example.invalid/ is not an https address.");
}

TEST(HttpFetch, ABodyPastMaxBytesIsAnError) {
  test_support::HttpServer server;
  // The body of 100 bytes is over the limit of 10 set below. The message names the limit in whole
  // kilobytes, so 10 bytes reads as 1 KB.
  server.push({200, {}, std::string(100, 'x')});
  ordered_json request = {{"method", "GET"}, {"url", server.url()}, {"headers", ordered_json::array()},
                          {"body_b64", nullptr}, {"max_bytes", 10}, {"timeout_s", 5}};
  voro_run::Ran ran = voro_run::run_with_input({"http-fetch"}, request.dump() + "\n");
  ordered_json answer = answer_of(ran);
  EXPECT_EQ(answer["t"], "error") << answer.dump();
  EXPECT_EQ(answer["code"], "too_big");
  EXPECT_EQ(answer["message"], "The response ran past 1 KB.");
}

}  // namespace
