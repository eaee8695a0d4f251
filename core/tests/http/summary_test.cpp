/*
 * Tests the two ways a finished call is shown and the way it is stored. The summary turns a call
 * into short text: a status line, chosen headers and a body cut to a limit. JSON goes through
 * json_for_agent, which uses stronger and stronger shrinking until the text fits and cuts it
 * outright as a last resort. save_call instead writes the whole call to the session's folder, with
 * nothing shortened. Limits count characters, not bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/http/summary.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;

// Fixes the id, the url and the 12 ms so that the expected texts can be written out in full. The
// time and the error keep their defaults, and tests set those they need.
http::HttpCall answered(std::uint16_t status, std::string reason, http::Headers headers, std::string body) {
  http::HttpCall call;
  call.id = "0123456789ab";
  call.request = {"POST", "http://127.0.0.1:8080/login", {}, std::nullopt};
  call.status = status;
  call.reason = std::move(reason);
  call.ms = 12;
  call.headers = std::move(headers);
  call.body = std::move(body);
  return call;
}

TEST(HttpSummary, ShowsTheStatusLineTheHeadersThatMatterAndTheBody) {
  struct Case {
    const char* name;
    http::HttpCall call;
    std::string want;
  };
  // Date and Server are left out, and header names come out in lower case. A cookie shows only its
  // name, so its value does not reach the summary. A header value of 300 characters becomes 199
  // and "…". JSON is indented with its keys in their original order, and other text is trimmed.
  const Case cases[] = {
      {"no body", answered(204, "No Content", {{"Date", "x"}, {"X-Request-Id", "r1"}}, ""),
       "POST http://127.0.0.1:8080/login → 204 No Content · 12 ms (card 0123456789ab)\nx-request-id: r1\n(no body)"},
      {"empty reason, cookies, case", answered(200, "", {{"Set-Cookie", " sid = abc; Path=/"}, {"set-cookie", "flag"},
                                                        {"Content-Type", "text/plain"}, {"Server", "s"}}, "  hi  \n"),
       "POST http://127.0.0.1:8080/login → 200 · 12 ms (card 0123456789ab)\nset-cookie: sid=…\nset-cookie: flag=…\n"
       "content-type: text/plain\n\nhi"},
      {"long header value", answered(302, "Found", {{"Location", std::string(300, 'l')}}, ""),
       "POST http://127.0.0.1:8080/login → 302 Found · 12 ms (card 0123456789ab)\nlocation: " + std::string(199, 'l') +
           "…\n(no body)"},
      {"json in order", answered(200, "OK", {}, R"({"z":1,"a":[true,null]})"),
       "POST http://127.0.0.1:8080/login → 200 OK · 12 ms (card 0123456789ab)\n\n{\n  \"z\": 1,\n  \"a\": [\n    true,\n"
       "    null\n  ]\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::summary(c.call, 6000), c.want);
  }
}

TEST(HttpSummary, CutsLongBodiesAndNotesATruncatedResponse) {
  http::HttpCall call = answered(200, "OK", {}, std::string(7000, 'x'));
  call.truncated = true;
  const std::string text = http::summary(call, 6000);
  const std::string body_part = text.substr(text.find("\n\n") + 2);
  // The limit holds for the body with its "…": 5999 + 1 = 6000. The two notes come on top of it,
  // so the whole summary may be longer than the limit.
  EXPECT_EQ(body_part, std::string(5999, 'x') + "…\n… (body cut; 7000 characters in total)\n… (response larger than Voro keeps)");

  // Characters, not bytes.
  call = answered(200, "OK", {}, std::string("é") + std::string(10, 'a'));
  // The body has 11 characters but 12 bytes, so it passes a limit of 11 whole.
  EXPECT_TRUE(http::summary(call, 11).ends_with("\n\néaaaaaaaaaa"));
}

TEST(HttpSummary, TellsAFailedCall) {
  http::HttpCall call = answered(0, "", {}, "");
  // A missing status is what marks a call as failed. Without an error text the summary falls back
  // to "no response".
  call.status.reset();
  call.error = "could not resolve host h";
  EXPECT_EQ(http::summary(call, 6000), "POST http://127.0.0.1:8080/login failed: could not resolve host h (card 0123456789ab)");
  call.error.reset();
  EXPECT_EQ(http::summary(call, 6000), "POST http://127.0.0.1:8080/login failed: no response (card 0123456789ab)");
}

TEST(HttpJsonForAgent, ShrinksStepByStepUntilItFits) {
  Json items = Json::array();
  for (int i = 0; i < 1000; ++i) items.push_back({{"id", i}, {"name", "item"}});
  const std::string text = http::json_for_agent(items, 6000);
  EXPECT_LE(utf8::count(text), 6000u);
  const Json back = Json::parse(text);
  // Twenty items and one string that stands for the other 980. The result is still valid JSON, so
  // it can be parsed again.
  ASSERT_EQ(back.size(), 21u);
  EXPECT_EQ(back[0], (Json{{"id", 0}, {"name", "item"}}));
  EXPECT_EQ(back[20], "… +980 itens (1000 no total)");

  const Json long_string = std::string(7000, 's');
  // A single string is cut to 299 characters and "…", far below the 6000 allowed, as the shrinking
  // goes in steps and does not aim at the limit.
  EXPECT_EQ(http::json_for_agent(long_string, 6000), "\"" + std::string(299, 's') + "…\"");

  // No step fits into 30 characters, so the text itself is cut and is no longer JSON. The closing
  // note adds 8 characters, its line feed included.
  const std::string cut = http::json_for_agent(items, 30);
  EXPECT_EQ(cut, http::json_for_agent(items, 30));
  EXPECT_TRUE(cut.ends_with("…\n… (cut)")) << cut;
  EXPECT_EQ(utf8::count(cut), 30u + 8u);
}

TEST(HttpShrinkJson, ReplacesDeepContainersWithTheirSize) {
  const Json value = Json::parse(R"({"a":{"b":[1,2,3],"c":{"d":1}},"s":"abcdef","n":1.5,"t":true,"z":null})");
  // The numbers are items kept, characters kept and levels shown. With two levels the root and "a"
  // stay open while "b" and "c" become their sizes; with three, "b" opens and keeps two of its
  // three items.
  EXPECT_EQ(json::dump(http::shrink_json(value, 2, 3, 2), json::Layout::Compact),
            R"({"a":{"b":"[… 3 itens]","c":"{… 1 campos}"},"s":"ab…","n":1.5,"t":true,"z":null})");
  EXPECT_EQ(json::dump(http::shrink_json(value, 2, 3, 3), json::Layout::Compact),
            R"j({"a":{"b":[1,2,"… +1 itens (3 no total)"],"c":{"d":1}},"s":"ab…","n":1.5,"t":true,"z":null})j");
  // With no level left even an empty array is replaced by its size.
  EXPECT_EQ(http::shrink_json(Json::array(), 1, 1, 0), "[… 0 itens]");
}

TEST(HttpSaveCall, WritesOneCompactFilePerCall) {
  test_support::TempHome home;
  http::HttpCall call = answered(200, "OK", {{"A", "1"}}, "{}");
  // The stored call keeps the placeholder, not the value of the secret.
  call.request.headers = {{"Authorization", "Bearer {{secret:TOKEN}}"}};
  call.at = 5;
  ASSERT_TRUE(http::save_call("s1", call));
  // Fields without a value are written as null, not left out, and headers are pairs in an array,
  // which keeps their order and repeated names.
  EXPECT_EQ(home.read("sessions/s1/http/0123456789ab.json"),
            R"({"id":"0123456789ab","at":5,"request":{"method":"POST","url":"http://127.0.0.1:8080/login",)"
            R"("headers":[["Authorization","Bearer {{secret:TOKEN}}"]],"body":null},"saved":null,"status":200,)"
            R"("reason":"OK","ms":12,"headers":[["A","1"]],"body":"{}","truncated":false,"error":null})");
  // The hidden file of the same name must be gone once the save is done.
  EXPECT_FALSE(std::filesystem::exists(paths::session_dir("s1") / "http/.0123456789ab.json"));
}

}  // namespace
