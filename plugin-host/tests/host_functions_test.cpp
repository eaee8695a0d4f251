// The host functions on a call's state with a recording Outside, and the
// HTTP records' JSON forms.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/plugin/checks.h"
#include "plugin-host/sandbox/host.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using sandbox::HttpRequest;
using sandbox::HttpResponse;

class Recording : public sandbox::Outside {
 public:
  Result<HttpResponse> http(HttpRequest request, std::chrono::milliseconds timeout) override {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(request);
    timeouts.push_back(timeout);
    if (!fail.empty()) return Error(fail);
    return response;
  }
  Status notify(const std::string& title, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mu);
    notes.emplace_back(title, body);
    return {};
  }

  std::mutex mu;
  std::vector<HttpRequest> requests;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::pair<std::string, std::string>> notes;
  HttpResponse response{200, {}, "ok"};
  std::string fail;
};

struct Call {
  test_support::TempDir dir{"voro-host"};
  std::shared_ptr<Recording> outside = std::make_shared<Recording>();
  sandbox::Shared shared{"Weather", {"api.example.com"}, dir.path() / "log", outside,
                         sandbox::Kv::open(dir.path() / "data.json")};
  sandbox::State state{std::chrono::steady_clock::now() + 60s, &shared};
};

HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, std::nullopt}; }

// The refusal of the address check, which the extension gets unchanged.
std::string refusal(const std::string& url) { return plugin::may_call({"api.example.com"}, url).error().text(); }

TEST(HostHttp, TheNinthRequestOfACallIsRefusedEvenWhenTheEightWereRefused) {
  Call c;
  for (int i = 0; i < 8; ++i) {
    auto r = sandbox::host::http(c.state, get("https://elsewhere.example.org/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), refusal("https://elsewhere.example.org/"));
  }
  auto ninth = sandbox::host::http(c.state, get("https://api.example.com/"));
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().text(), "This call already made 8 http requests.");
  EXPECT_TRUE(c.outside->requests.empty());
  // The next call has its own eight.
  sandbox::State next{std::chrono::steady_clock::now() + 60s, &c.shared};
  EXPECT_TRUE(sandbox::host::http(next, get("https://api.example.com/")));
}

TEST(HostHttp, RefusalsComeInTheirOrderAndReachTheServiceUnchanged) {
  std::string limit(sandbox::kHttpBodyBytes, 'b');
  struct Row {
    HttpRequest request;
    std::string fail;     // the service's failure, if any
    std::string body;     // the service's response body
    std::string answer;   // "" for ok
    bool reached = true;  // whether the service saw it
  };
  std::vector<Row> rows = {
      // The address is looked at before the body's size.
      {HttpRequest{"POST", "http://api.example.com/", {}, limit + "x"}, "", "", refusal("http://api.example.com/"),
       false},
      {HttpRequest{"POST", "https://api.example.com/", {}, limit + "x"}, "", "", "The request body is over 5 MB.",
       false},
      {HttpRequest{"POST", "https://api.example.com/", {}, limit}, "", "", ""},
      {get("https://api.example.com/"), "The daemon did not answer.", "", "The daemon did not answer."},
      {get("https://api.example.com/"), "", limit + "x", "The response is over 5 MB."},
      {get("https://api.example.com/"), "", limit, ""},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.answer);
    Call c;
    c.outside->fail = row.fail;
    c.outside->response.body = row.body;
    auto r = sandbox::host::http(c.state, row.request);
    EXPECT_EQ(r ? std::string() : r.error().text(), row.answer);
    EXPECT_EQ(c.outside->requests.size(), row.reached ? 1u : 0u);
    EXPECT_EQ(c.state.http_budget, 7u);
  }
}

TEST(HostHttp, TheServiceWaitsTenSecondsAtMostAndNeverPastTheDeadline) {
  Call c;
  c.state.deadline = std::chrono::steady_clock::now() + 25s;
  ASSERT_TRUE(sandbox::host::http(c.state, get("https://api.example.com/")));
  EXPECT_EQ(c.outside->timeouts.back(), 10s);
  c.state.deadline = std::chrono::steady_clock::now() + 3500ms;
  ASSERT_TRUE(sandbox::host::http(c.state, get("https://api.example.com/")));
  EXPECT_LE(c.outside->timeouts.back(), 3500ms);
  EXPECT_GT(c.outside->timeouts.back(), 3000ms);
  // Past the deadline: refused, and the budget is spent all the same.
  c.state.deadline = std::chrono::steady_clock::now();
  auto late = sandbox::host::http(c.state, get("https://api.example.com/"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "No time left for another request.");
  EXPECT_EQ(c.state.http_budget, 5u);
  EXPECT_EQ(c.outside->requests.size(), 2u);
}

TEST(HostNotify, TitleAndBodyAreCutInCharacters) {
  Call c;
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "\xc3\xa9";
  ASSERT_TRUE(sandbox::host::notify(c.state, std::string(81, 't'), std::string(240, 'b')));
  ASSERT_TRUE(sandbox::host::notify(c.state, accented, std::string(241, 'b')));
  ASSERT_EQ(c.outside->notes.size(), 2u);
  EXPECT_EQ(c.outside->notes[0].first, std::string(79, 't') + "\u2026");
  EXPECT_EQ(c.outside->notes[0].second, std::string(240, 'b'));
  EXPECT_EQ(c.outside->notes[1].first, accented);
  EXPECT_EQ(c.outside->notes[1].second, std::string(239, 'b') + "\u2026");
}

TEST(HostKv, SetAndGetGoThroughTheSharedStore) {
  Call c;
  ASSERT_TRUE(sandbox::host::kv_set(c.state, "k", "v"));
  EXPECT_EQ(sandbox::host::kv_get(c.state, "k"), "v");
  auto refused = sandbox::host::kv_set(c.state, "big", std::string(2 * 1024 * 1024, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The stored data would pass 1 MB.");
  ASSERT_TRUE(sandbox::host::kv_set(c.state, "k", std::nullopt));
  EXPECT_FALSE(sandbox::host::kv_get(c.state, "k"));
}

TEST(HttpRecords, RequestsKeepHeaderOrderAndTellNoBodyFromAnEmptyOne) {
  HttpRequest r{"GET", "https://a.example/", {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}}, std::nullopt};
  EXPECT_EQ(r.to_json().dump(),
            R"({"method":"GET","url":"https://a.example/","headers":[["X-A","1"],["X-B","2"],["X-A","3"]],"body_b64":null})");
  r.body = "";
  EXPECT_EQ(r.to_json()["body_b64"], "");
  r.body = "hi";
  EXPECT_EQ(r.to_json()["body_b64"], "aGk=");
}

TEST(HttpRecords, ResponsesReadWhatTheyCanAndRefuseABadStatus) {
  auto ok = HttpResponse::from_json(Json::parse(R"({"status":204})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_TRUE(ok->headers.empty());
  EXPECT_EQ(ok->body, "");

  auto full = HttpResponse::from_json(Json::parse(
      R"({"status":65736,"headers":[["A","1"],["B"],["C",2],"D",["E","5","extra"]],"body_b64":"aGk=","x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);  // the low 16 bits
  EXPECT_EQ(full->headers, (sandbox::Headers{{"A", "1"}, {"E", "5"}}));
  EXPECT_EQ(full->body, "hi");

  for (const char* bad : {R"({"status":200.0})", R"({"status":"200"})", R"({"status":-1})", R"({})", "[]"}) {
    auto r = HttpResponse::from_json(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "http response without status") << bad;
  }
  for (const char* bad : {R"({"status":200,"body_b64":"a*=="})", R"({"status":200,"body_b64":"aGl="})"}) {
    auto r = HttpResponse::from_json(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text().rfind("invalid base64", 0), 0u) << r.error().text();
  }
}

}  // namespace
