// The host functions on a call's state with a recording Outside, and the
// HTTP records' JSON forms.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/plugin/checks.h"
#include "plugin-host/component/host_bindings.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/tests/buffer_guest.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using sandbox::HttpRequest;
using sandbox::HttpResponse;

// Tests the host functions in two ways: directly on a call's State, and through call_host with
// flat core values and a buffer as the guest's memory. Call joins a State to a Shared whose
// Outside is this Recording, so a test sets the service's answer first and afterwards reads which
// requests, timeouts, notices and projects got through. A request is recorded before the set
// failure is returned, so a failing service still counts as reached. The mutex guards the lists
// during calls; tests read them once the call has returned. Two more tests take the HTTP records
// to and from JSON.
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
  Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>& project) override {
    std::lock_guard<std::mutex> lock(mu);
    projects.push_back(project);
    return agents;
  }

  std::mutex mu;
  std::vector<HttpRequest> requests;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::optional<std::string>> projects;
  std::vector<plugin::Agent> agents;
  HttpResponse response{200, {}, "ok"};
  std::string fail;
};

// One extension call with its surroundings. The order of the members matters: `shared` is built
// from `dir` and `outside`, and `state` keeps the address of `shared`. The deadline is a minute
// away, so time plays no part unless a test moves it.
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

// The first eight go to a host that is not on the list, so the address check refuses them, yet
// they use up the budget. The ninth goes to a permitted host, so its refusal can only come from
// the count.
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
  // None of the nine got as far as the service: eight stopped at the address check and the last at
  // the budget.
  EXPECT_TRUE(c.outside->requests.empty());
  // The next call has its own eight.
  sandbox::State next{std::chrono::steady_clock::now() + 60s, &c.shared};
  EXPECT_TRUE(sandbox::host::http(next, get("https://api.example.com/")));
}

// Rows with two things wrong show which check comes first: a plain http address with a body one
// byte too long is answered with the address's sentence. A body of exactly the limit passes in
// both directions. The response's size can only be judged after the service has answered, so that
// refusal still counts as reached.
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
    // A fresh Call for the row, so neither the budget nor the recorded requests carry over from
    // the row before.
    Call c;
    c.outside->fail = row.fail;
    c.outside->response.body = row.body;
    auto r = sandbox::host::http(c.state, row.request);
    EXPECT_EQ(r ? std::string() : r.error().text(), row.answer);
    EXPECT_EQ(c.outside->requests.size(), row.reached ? 1u : 0u);
    // One of the eight requests is spent whatever the outcome, so 8 - 1 = 7 remain even where the
    // service was not reached.
    EXPECT_EQ(c.state.http_budget, 7u);
  }
}

// The service gets the smaller of ten seconds and the time left: with 25 s left it is given 10 s,
// with 3.5 s left it is given what remains.
TEST(HostHttp, TheServiceWaitsTenSecondsAtMostAndNeverPastTheDeadline) {
  Call c;
  c.state.deadline = std::chrono::steady_clock::now() + 25s;
  ASSERT_TRUE(sandbox::host::http(c.state, get("https://api.example.com/")));
  EXPECT_EQ(c.outside->timeouts.back(), 10s);
  c.state.deadline = std::chrono::steady_clock::now() + 3500ms;
  ASSERT_TRUE(sandbox::host::http(c.state, get("https://api.example.com/")));
  EXPECT_LE(c.outside->timeouts.back(), 3500ms);
  // A little time passes between setting the deadline and the request, so the timeout is somewhat
  // under 3500 ms; the lower bound leaves half a second for a slow machine.
  EXPECT_GT(c.outside->timeouts.back(), 3000ms);
  // Past the deadline: refused, and the budget is spent all the same.
  c.state.deadline = std::chrono::steady_clock::now();
  auto late = sandbox::host::http(c.state, get("https://api.example.com/"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "No time left for another request.");
  // Three requests were made on this state, the late one included: 8 - 3 = 5. Only the first two
  // reached the service.
  EXPECT_EQ(c.state.http_budget, 5u);
  EXPECT_EQ(c.outside->requests.size(), 2u);
}

// The limits are 80 characters for the title and 240 for the body, with the ellipsis counted in.
// 81 letters become 79 and the ellipsis, which makes 80; 241 become 239 and the ellipsis.
TEST(HostNotify, TitleAndBodyAreCutInCharacters) {
  Call c;
  std::string accented;
  // Eighty characters of two bytes are 160 bytes. This title must arrive whole, which a limit
  // counted in bytes would not allow.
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
  // The store's refusal comes back as an error with its own sentence, and the key set before stays
  // as it was. A set without a value then removes that key.
  auto refused = sandbox::host::kv_set(c.state, "big", std::string(2 * 1024 * 1024, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The stored data would pass 1 MB.");
  ASSERT_TRUE(sandbox::host::kv_set(c.state, "k", std::nullopt));
  EXPECT_FALSE(sandbox::host::kv_get(c.state, "k"));
}

// Headers are written as an array of pairs because an object could not hold X-A twice or promise
// the order. A missing body is null while an empty one is an empty string, so the reader can tell
// them apart.
TEST(HttpRecords, RequestsKeepHeaderOrderAndTellNoBodyFromAnEmptyOne) {
  HttpRequest r{"GET", "https://a.example/", {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}}, std::nullopt};
  EXPECT_EQ(r.to_json().dump(),
            R"({"method":"GET","url":"https://a.example/","headers":[["X-A","1"],["X-B","2"],["X-A","3"]],"body_b64":null})");
  r.body = "";
  EXPECT_EQ(r.to_json()["body_b64"], "");
  r.body = "hi";
  EXPECT_EQ(r.to_json()["body_b64"], "aGk=");
}

// Reading is lenient about everything but the status and the body's Base64: headers and body may
// be missing, and unknown fields such as "x" are passed over.
TEST(HttpRecords, ResponsesReadWhatTheyCanAndRefuseABadStatus) {
  auto ok = HttpResponse::from_json(Json::parse(R"({"status":204})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  EXPECT_TRUE(ok->headers.empty());
  EXPECT_EQ(ok->body, "");

  // The status 65736 is 65536 + 200, so its low 16 bits give 200. A header counts when its first
  // two items are strings: ["B"] is too short, ["C",2] has a number and "D" is no array, so these
  // are dropped, while the third item of E is ignored.
  auto full = HttpResponse::from_json(Json::parse(
      R"({"status":65736,"headers":[["A","1"],["B"],["C",2],"D",["E","5","extra"]],"body_b64":"aGk=","x":1})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);  // the low 16 bits
  EXPECT_EQ(full->headers, (sandbox::Headers{{"A", "1"}, {"E", "5"}}));
  EXPECT_EQ(full->body, "hi");

  // Only a non-negative whole number will do as a status. 200.0 is a floating-point number in
  // JSON, and "200" is a string.
  for (const char* bad : {R"({"status":200.0})", R"({"status":"200"})", R"({"status":-1})", R"({})", "[]"}) {
    auto r = HttpResponse::from_json(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "http response without status") << bad;
  }
  // The first text has a character outside the alphabet. The second has the shape of "hi" (aGk=),
  // but its last letter leaves a stray bit set beyond the two bytes.
  for (const char* bad : {R"({"status":200,"body_b64":"a*=="})", R"({"status":200,"body_b64":"aGl="})"}) {
    auto r = HttpResponse::from_json(Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text().rfind("invalid base64", 0), 0u) << r.error().text();
  }
}

}  // namespace

namespace {

using host_test::BufferGuest;
using host_test::i32s;

// The string `s` put into the guest at `at`: its pointer and length.
std::vector<sandbox::Value> put(BufferGuest& g, std::uint32_t at, std::string_view s) {
  return i32s({g.put(at, s), std::uint32_t(s.size())});
}

// Lays the parts end to end, since a core call takes one flat list of values in the order of the
// parameters.
std::vector<sandbox::Value> join(std::vector<std::vector<sandbox::Value>> parts) {
  std::vector<sandbox::Value> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `pair` is the address of a string's pointer, with its length in the four bytes after it; the
// text itself lies where the pointer says.
std::string text_at(BufferGuest& g, std::uint32_t pair) {
  return std::string(reinterpret_cast<const char*>(g.mem.data() + g.u32_at(pair)), g.u32_at(pair + 4));
}

// These are the numbers call_host takes to choose a function, so the order here must stay that of
// the bindings.
enum Host { kHttp, kFleet, kKvGet, kKvSet, kNotify, kLog };

// An optional argument is flattened to a tag and its payload, so kv-set takes six values: the
// key's pointer and length, 1 for some, the value's pointer and length, and the address for the
// result.
TEST(HostBindings, KvSetAndGetThroughTheGuestsMemory) {
  Call c;
  BufferGuest g;
  // kv-set("k", some("v")): the result comes back through the pointer passed last.
  auto set = sandbox::v0_1::call_host(c.state, g, kKvSet,
                                      join({put(g, 100, "k"), i32s({1}), put(g, 110, "v"), i32s({512})}));
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(g.mem[512], 0);  // ok
  auto got = sandbox::v0_1::call_host(c.state, g, kKvGet, join({put(g, 100, "k"), i32s({520})}));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(g.mem[520], 1);  // some
  // The tag is the byte at 520; the payload follows at the next four-byte boundary, so the
  // string's pointer is at 524 and its length at 528.
  EXPECT_EQ(text_at(g, 524), "v");
  auto missing = sandbox::v0_1::call_host(c.state, g, kKvGet, join({put(g, 100, "x"), i32s({536})}));
  ASSERT_TRUE(missing);
  EXPECT_EQ(g.mem[536], 0);  // none
}

// There are two kinds of failure here. A refusal is an ordinary answer written into the guest's
// memory, so call_host itself succeeds; arguments that cannot be read make call_host return the
// error.
TEST(HostBindings, RefusalsAreAnswersAndBadValuesFailTheCall) {
  Call c;
  BufferGuest g;
  // http to a host the manifest lacks: the check's sentence, and the outside sees nothing.
  const std::string url = "https://evil.example.org/";
  // Ten values: two for the method, two for the address, two for an empty header list, three for
  // an absent body (its tag, then a pointer and length that are unused) and the result's address.
  auto http = sandbox::v0_1::call_host(
      c.state, g, kHttp, join({put(g, 100, "GET"), put(g, 110, url), i32s({0, 0}), i32s({0, 0, 0}), i32s({512})}));
  ASSERT_TRUE(http) << http.error().text();
  EXPECT_EQ(g.mem[512], 1);  // err
  EXPECT_EQ(text_at(g, 516), refusal(url));
  EXPECT_TRUE(c.outside->requests.empty());
  // A log line that is not UTF-8 fails the call before the log sees it.
  auto log = sandbox::v0_1::call_host(c.state, g, kLog, put(g, 200, "\xC3\x28"));
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().text(), "the arguments of log: string at 200 of 2 bytes is not valid UTF-8");
  // The wrong number of core values is a malformed call.
  EXPECT_FALSE(sandbox::v0_1::call_host(c.state, g, kNotify, put(g, 100, "t")));
}

TEST(HostBindings, FleetPassesTheProjectAndEachAgentsFields) {
  Call c;
  c.outside->agents = {plugin::Agent{"a1", "Ada", "claude", "idle", "/p", "main"},
                       plugin::Agent{"a2", "Bo", "codex", "running", "/p", std::nullopt}};
  BufferGuest g;
  // The project is absent: a tag of 0 with an unused pointer and length. The outside must then
  // receive nullopt and not an empty string.
  auto fleet = sandbox::v0_1::call_host(c.state, g, kFleet, i32s({0, 0, 0, 512}));
  ASSERT_TRUE(fleet) << fleet.error().text();
  EXPECT_EQ(c.outside->projects, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(g.mem[512], 0);
  // After the ok tag at 512 come the list's pointer at 516 and its count at 520.
  std::uint32_t list = g.u32_at(516);
  ASSERT_EQ(g.u32_at(520), 2u);
  EXPECT_EQ(text_at(g, list), "a1");
  // An agent takes 52 bytes: five strings of 8 bytes each fill the first 40, then the branch has
  // its tag at 40, its pointer at 44 and its length at 48. The second agent therefore starts at
  // 52, with its name 8 bytes further on.
  EXPECT_EQ(g.mem[list + 40], 1);
  EXPECT_EQ(text_at(g, list + 44), "main");
  EXPECT_EQ(text_at(g, list + 52 + 8), "Bo");
  EXPECT_EQ(g.mem[list + 52 + 40], 0);  // no branch
}

}  // namespace
