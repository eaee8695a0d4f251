// What the forced states make of a page's API calls without a browser: the
// JSON rewrites of "empty" and "full", and the answers a scripted DevTools
// peer receives for calls held by "loading" and let through by "empty".
// Also the failure lines the page's own failed requests leave.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/tab_state.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/tests/daemon/browser/peer_link.h"
#include "cli/tests/daemon/browser/registry_tab.h"
#include "core/base64.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using browser::MockState;

// A body the state leaves alone comes back as "(unchanged)", which is not JSON. A table can
// therefore compare refusals and rewrites the same way, and a test that parses the result fails at
// once if nothing was rewritten.
std::string rewritten(MockState state, const std::string& body) {
  return states::rewrite_body(state, body).value_or("(unchanged)");
}

TEST(browser_paused, EmptiedAnswers) {
  // Each pair is a body and what Empty makes of it. Counting the outermost object as depth 0,
  // "list" in the fourth case is at depth 3 and keeps its rows, while "page" in the fifth is at
  // depth 2 and loses them.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id":1}])", "[]"},
      {R"({"items":[1,2],"total":2})", R"({"items":[],"total":0})"},
      {R"({"items":[1,2],"total":2,"meta":{"Count":5,"tags":["a"]}})", R"({"items":[],"total":0,"meta":{"Count":0,"tags":[]}})"},
      // Objects at depth 3 are left as they are.
      {R"({"data":{"page":{"list":{"rows":[1]}}}})", R"({"data":{"page":{"list":{"rows":[1]}}}})"},
      {R"({"data":{"page":{"rows":[1]}}})", R"({"data":{"page":{"rows":[]}}})"},
      // Only numbers are zeroed.
      {R"({"total":"12","TOTAL_ITEMS":12})", R"({"total":"12","TOTAL_ITEMS":0})"},
      {"not json", "(unchanged)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewritten(MockState::Empty, in), out) << in;
  // The body is one that Empty would change, so an unchanged result here is due to the state and
  // not to the input.
  for (MockState other : {MockState::Error, MockState::Slow, MockState::Offline, MockState::Loading}) {
    EXPECT_EQ(rewritten(other, R"({"items":[1]})"), "(unchanged)");
  }
}

TEST(browser_paused, FilledAnswers) {
  const std::string word(states::long_word());
  EXPECT_EQ(word.size(), 47u);
  // One source item is repeated to 120. "name" has two words, so it is doubled and gets the long
  // word; "sku" has no space and stays.
  const Json one = Json::parse(rewritten(MockState::Full, R"({"items":[{"id":7,"name":"Red shoe","sku":"A-1"}]})"));
  ASSERT_EQ(one["items"].size(), 120u);
  EXPECT_EQ(one["items"][0].dump(), R"({"id":7,"name":"Red shoe Red shoe )" + word + R"(","sku":"A-1"})");
  // A copied number id grows by a million for each round, so copies stay distinct: round 1 gives 7
  // + 1000000, round 119 gives 7 + 119000000.
  EXPECT_EQ(one["items"][1]["id"], 1000007);
  EXPECT_EQ(one["items"][119]["id"], 119000007);

  // Rounds of three sources; identities of each kind.
  const Json three = Json::parse(rewritten(MockState::Full, R"([{"id":"a1b2"},{"id":-5},{"id":1.5}])"));
  // Element i comes from source i % 3 in round i / 3. Index 3 is "a1b2" in round 1 and index 12
  // the same in round 4, hence the suffixes; index 7 is -5 in round 2, so -5 + 2000000 = 1999995;
  // index 5 is 1.5, and a fraction is repeated as it is.
  ASSERT_EQ(three.size(), 120u);
  EXPECT_EQ(three[3]["id"], "a1b2-1");
  EXPECT_EQ(three[12]["id"], "a1b2-4");
  EXPECT_EQ(three[7]["id"], 1999995);
  EXPECT_EQ(three[5]["id"], 1.5);

  // A long array keeps its length; arrays inside arrays do not grow.
  std::string long_list = "[";
  // 130 elements are more than the 120 a short array is filled to, so this shows that filling
  // neither cuts nor adds to a longer one, though its texts still grow.
  for (int i = 0; i < 130; ++i) long_list += std::string(i ? "," : "") + "\"a b\"";
  const Json kept = Json::parse(rewritten(MockState::Full, long_list + "]"));
  EXPECT_EQ(kept.size(), 130u);
  EXPECT_EQ(kept[0], "a b a b " + word);
  const Json nested = Json::parse(rewritten(MockState::Full, "[[1,2],[3]]"));
  EXPECT_EQ(nested.size(), 120u);
  // Index 2 is the first source again, in round 1. Its inner array still has two elements.
  EXPECT_EQ(nested[2].dump(), "[1,2]");

  // Which texts grow.
  const std::string sentence301 = "a " + std::string(299, 'b');
  // The long text is 2 + 299 = 301 characters and has a space like "two words", so its length
  // alone keeps it from growing. "12 34" has a space but no letters.
  const std::pair<std::string, bool> texts[] = {
      {"2024-01-01", false}, {"https://x.test/a b", false}, {sentence301, false},
      {"Olá mundo", true},   {"12 34", false},              {"two words", true},
  };
  for (const auto& [text, grows] : texts) {
    const Json out = Json::parse(rewritten(MockState::Full, Json{{"t", text}}.dump()));
    EXPECT_EQ(out["t"] != text, grows) << text;
  }

  // Above 4 MiB the answer passes unchanged.
  const std::string big = "[\"" + std::string(40000, 'x') + " y\"]";
  // The input is only about 40 KB. Its text is too long to grow, but 120 copies of 40002
  // characters make about 4.8 million bytes, over the 4194304 of 4 MiB: the limit is on the
  // result, not on what came in.
  EXPECT_EQ(rewritten(MockState::Full, big), "(unchanged)");
}

TEST(browser_paused, UrlPathKeepsTheQuery) {
  EXPECT_EQ(states::url_path("http://127.0.0.1:3000/api/items?page=2"), "/api/items?page=2");
  // An address without a path gives "/", and a text that is already a path comes back as it is.
  EXPECT_EQ(states::url_path("http://127.0.0.1:3000"), "/");
  EXPECT_EQ(states::url_path("/a/b"), "/a/b");
}

// The tab of an agent whose browser is the scripted peer.
class browser_paused_peer : public ::testing::Test {
 protected:
  // Builds by hand the registry entries of an agent with one open tab, so that events can be
  // routed to it without a browser. A failed assertion here skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    connection_ = browser_test::peer_connection(devtools_);
    ASSERT_TRUE(connection_);
    // The rewriting thread waits for the body's reply.
    ASSERT_TRUE(cdp::cdp_start_reader(connection_, "paused-reader", [](std::string_view, std::string_view, const Json&) {}));
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, agent_, "/tmp/paused-project");
    agent.key = "paused-key";
    // The key and this generation are repeated in the browser entry below and in the route calls
    // of api_call and api_response; change them together.
    agent.generation = 5;
    agent.context = "ctx";
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = session_;
    tab.url = "http://127.0.0.1:5173/shop";
    // The vector keeps a copy, so the guard below is taken from the stored tab and not from the
    // local one.
    agent.tabs.push_back(tab);
    agent.active = 1;
    // The guard has seen the local page open: its calls to this machine go on.
    guard::TabGuard& seen = guard::guard_of(agent.tabs.back());
    seen.wide = false;
    seen.sent = true;
    reg.pages[session_] = browser::PageRef{agent_, 1};
    browser::BrowserEntry entry;
    entry.key = agent.key;
    entry.connection = connection_;
    entry.generation = 5;
    reg.browsers[agent.key] = entry;
  }
  void TearDown() override {
    {
      // The registry outlives the test, and the session and key are the same fixed texts in each
      // test of this fixture, so entries left here would reach the next one. The inner block gives
      // the lock back before the connection is shut down.
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      reg.agents.erase(agent_);
      reg.pages.erase(session_);
      reg.browsers.erase("paused-key");
      guard::forget_page(session_);
    }
    // Null when SetUp could not connect.
    if (connection_) cdp::cdp_shutdown(*connection_);
  }

  // Needs the entries made by SetUp: operator[] would add an empty agent for an unknown id, and
  // front() of its empty tab list is undefined.
  void force(MockState state) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::TabRecord& tab = reg.agents[agent_].tabs.front();
    states::force_on_tab(connection_.get(), tab, state, std::nullopt, tab.url);
  }
  // Routes the event straight into the daemon's handler, not through the socket; only the commands
  // sent in answer reach the peer. Without a response status the event stands for a request that
  // has not left yet.
  void api_call(const std::string& id, const std::string& path) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", "http://127.0.0.1:8000" + path}, {"method", "GET"}};
    params["frameId"] = "F1";
    params["resourceType"] = "Fetch";
    browser::page_events::route("paused-key", 5, "Fetch.requestPaused", session_, params);
  }
  // The same event at its second stage: in the Fetch domain a response status marks a request
  // paused with its answer. Pass the id of an earlier api_call to continue that request.
  void api_response(const std::string& id, int status) {
    Json params = Json::object();
    params["requestId"] = id;
    params["request"] = Json{{"url", "http://127.0.0.1:8000/api/items"}, {"method", "GET"}};
    params["frameId"] = "F1";
    params["resourceType"] = "Fetch";
    params["responseStatusCode"] = status;
    params["responseHeaders"] = Json::array({Json{{"name", "Content-Type"}, {"value", "application/json"}}});
    browser::page_events::route("paused-key", 5, "Fetch.requestPaused", session_, params);
  }
  // The Fetch commands sent so far but Fetch.enable, as "method requestId".
  std::vector<std::string> answered(std::size_t at_least) {
    // The peer's list holds everything since the start, so it is read afresh on each poll and
    // counts add up over a test: after one command, waiting for three more means answered(4). If
    // patience runs out, what did come is returned and the caller's comparison shows the gap.
    std::vector<std::string> out;
    test_support::wait_until([&] {
      out.clear();
      for (const auto& c : devtools_.commands()) {
        if (!c.method.starts_with("Fetch.") || c.method == "Fetch.enable") continue;
        out.push_back(c.method + " " + Json::parse(c.text)["params"].value("requestId", std::string()));
      }
      return out.size() >= at_least;
    }, test_support::kPatience);
    return out;
  }
  Json sent(const std::string& method, const std::string& id) {
    return browser_test::sent_for_request(devtools_, method, id);
  }
  browser::ForcedState forced() {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    return browser::registry().agents[agent_].tabs.front().forced.value_or(browser::ForcedState{});
  }

  // Every body asked for is the same two items, in base64, whatever the request id; other commands
  // get a plain success. Declared before the connection, the peer is destroyed after the fixture's
  // hold on it.
  test_support::FakeDevtools devtools_{[](const test_support::FakeDevtools::Command& c) {
    if (c.method == "Fetch.getResponseBody") {
      return test_support::FakeDevtools::result(
          Json{{"body", base64::encode(std::string(R"({"items":[1,2],"total":2})"))}, {"base64Encoded", true}}.dump());
    }
    return test_support::FakeDevtools::result();
  }};
  std::shared_ptr<cdp::Connection> connection_;
  proto::SessionId agent_ = proto::SessionId::random();
  std::string session_ = "S-paused";
};

TEST_F(browser_paused_peer, LoadingHoldsUntilAnotherStateLetsGoInOrder) {
  force(MockState::Loading);
  api_call("1", "/api/items?page=1");
  api_call("2", "/api/items?page=2");
  api_call("3", "/api/users");
  // The dev server's own traffic is never held.
  api_call("4", "/@vite/client");
  // Call 4 was made last, so an answer sent for 1, 2 or 3 as they were routed would stand ahead of
  // it in this list.
  EXPECT_EQ(answered(1), std::vector<std::string>{"Fetch.continueRequest 4"});
  const browser::ForcedState held = forced();
  EXPECT_EQ(held.held, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(held.affected, 3u);
  // Samples drop the query and do not repeat: the two pages of /api/items make one line, so three
  // held calls give two samples.
  EXPECT_EQ(held.samples, (std::vector<std::string>{"GET /api/items", "GET /api/users"}));

  force(MockState::Error);
  // Held calls go on in the order they came and are not failed by the new state; they do not enter
  // its count either.
  EXPECT_EQ(answered(4), (std::vector<std::string>{"Fetch.continueRequest 4", "Fetch.continueRequest 1",
                                                    "Fetch.continueRequest 2", "Fetch.continueRequest 3"}));
  EXPECT_EQ(forced().affected, 0u);
  EXPECT_FALSE(sent("Fetch.continueRequest", "1").contains("interceptResponse"));
}

TEST_F(browser_paused_peer, EmptyRewritesASuccessfulAnswerOnly) {
  force(MockState::Empty);
  api_call("1", "/api/items");
  ASSERT_EQ(answered(1), std::vector<std::string>{"Fetch.continueRequest 1"});
  // Asks the browser to pause this request again once its answer is there. Without it the body
  // could not be replaced.
  EXPECT_EQ(sent("Fetch.continueRequest", "1")["interceptResponse"], true);
  api_response("1", 200);
  const std::vector<std::string> after = answered(3);
  EXPECT_EQ(after, (std::vector<std::string>{"Fetch.continueRequest 1", "Fetch.getResponseBody 1",
                                              "Fetch.fulfillRequest 1"}));
  const Json fulfil = sent("Fetch.fulfillRequest", "1");
  // Stops here if no such command came: sent() then gives null, which cannot be indexed by name.
  ASSERT_TRUE(fulfil.is_object());
  EXPECT_EQ(fulfil["responseCode"], 200);
  EXPECT_EQ(fulfil["responseHeaders"].dump(), R"([{"name":"Content-Type","value":"application/json"}])");
  EXPECT_EQ(base64::decode(fulfil["body"].get<std::string>()).value_or(""), R"({"items":[],"total":0})");

  // A failed answer passes as it is; a response the state did not let
  // through is the guard's (a local API call goes on).
  api_call("2", "/api/items");
  api_response("2", 404);
  api_response("9", 200);
  // Three commands belong to the first call and the fourth lets call 2 through, so the two answers
  // are at indexes 4 and 5.
  const std::vector<std::string> last = answered(6);
  ASSERT_GE(last.size(), 6u);
  EXPECT_EQ(last[4], "Fetch.continueResponse 2");
  EXPECT_EQ(last[5], "Fetch.continueResponse 9");
}

// The page's own failed requests: each reported once, in one line.
TEST(browser_events, FailureLinesOfThePagesRequests) {
  browser_test::RegistryTab tab("S-lines", "F1", "http://127.0.0.1:3000/shop");
  int n = 0;
  const auto request = [&](const std::string& url, const char* type, const char* method = "GET") {
    const std::string id = "R" + std::to_string(++n);
    tab.event("Network.requestWillBeSent",
              Json{{"requestId", id}, {"type", type}, {"frameId", "F1"}, {"request", {{"url", url}, {"method", method}}}});
    return id;
  };
  const auto status = [&](const std::string& id, int code) {
    tab.event("Network.responseReceived", Json{{"requestId", id}, {"response", {{"status", code}, {"mimeType", "x"}}}});
  };
  const auto failed = [&](const std::string& id, Json text) {
    tab.event("Network.loadingFailed", Json{{"requestId", id}, {"errorText", text}});
  };
  const std::string a = request("http://127.0.0.1:3000/api/items?x=1", "Fetch");
  status(a, 404);
  failed(a, "net::ERR_FAILED");  // failing twice is reported once
  failed(request("http://127.0.0.1:3000/api/save", "XHR", "POST"), "net::ERR_ABORTED");
  failed(request("https://cdn.test/lib.js", "Script"), "");
  failed(request("http://127.0.0.1:3000/logo.png", "Image"), "net::ERR_FAILED");  // images do not count
  const std::string tail(100, 'z');
  status(request("http://127.0.0.1:3000/" + tail, "Fetch"), 500);

  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  const browser::AgentEntry& agent = reg.agents.at(tab.id());
  // Four requests failed but only the last three lines are kept, so the 404 of /api/items is gone.
  // Addresses on the page's origin are shown as paths, others in full; the 101-character path is
  // cut to 80, the slash and 79 letters, before the ellipsis.
  EXPECT_EQ(std::vector<std::string>(agent.recent_failures.begin(), agent.recent_failures.end()),
            (std::vector<std::string>{"POST /api/save ERR_ABORTED", "GET https://cdn.test/lib.js fail",
                                      "GET /" + std::string(79, 'z') + "\u2026 500"}));
  const browser::TabRecord& page = agent.tabs.front();
  EXPECT_EQ(page.failed_requests, 4u);
  const auto live = browser::agent_view(agent);
  EXPECT_EQ(live.failed, 4u);
}

// What the live view shows of the tab's load, its failed requests and its
// file chooser, as its events come; a new document starts them again.
TEST(browser_events, TheLiveViewFollowsTheTabsLoad) {
  browser_test::RegistryTab tab("S-load", "F1", "http://127.0.0.1:3000/");
  const auto view = [&] {
    std::lock_guard<std::mutex> lock(browser::registry().mu);
    return browser::agent_view(browser::registry().agents.at(tab.id()));
  };
  // The steps are one sequence, not separate cases: progress is what the view shows after the
  // event, given all those before it. Events that do not move the load, such as firstPaint, repeat
  // the previous number.
  struct Step {
    const char* method;
    Json params;
    int progress;
  } steps[] = {
      {"Page.frameStartedLoading", Json{{"frameId", "F1"}}, 30},
      {"Page.lifecycleEvent", Json{{"frameId", "F2"}, {"name", "load"}}, 30},  // another frame's
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "DOMContentLoaded"}}, 70},
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "firstPaint"}}, 70},
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "load"}}, 90},
      {"Page.frameStoppedLoading", Json{{"frameId", "F1"}}, 90},
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "networkIdle"}}, 0},
      // The next load starts before the last document's idle network is told.
      {"Page.frameStartedLoading", Json{{"frameId", "F1"}}, 30},
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "networkIdle"}}, 30},
      {"Page.lifecycleEvent", Json{{"frameId", "F1"}, {"name", "DOMContentLoaded"}}, 70},
  };
  for (const Step& s : steps) {
    tab.event(s.method, s.params);
    EXPECT_EQ(view().progress, s.progress) << s.method << " " << s.params.dump();
  }

  tab.event("Network.requestWillBeSent", Json{{"requestId", "R1"}, {"type", "Fetch"}, {"frameId", "F1"},
                                              {"request", {{"url", "http://127.0.0.1:3000/api/items"}}}});
  tab.event("Network.responseReceived", Json{{"requestId", "R1"}, {"response", {{"status", 404}}}});
  tab.event("Runtime.exceptionThrown", Json{{"exceptionDetails", {{"text", "Uncaught"}}}});
  tab.event("Page.fileChooserOpened", Json{{"frameId", "F1"}, {"mode", "selectSingle"}, {"backendNodeId", 42}});
  proto::LiveState shown = view();
  EXPECT_EQ(shown.failed, 1u);
  EXPECT_EQ(shown.errors, 1u);
  EXPECT_TRUE(shown.file_chooser);

  // The tab's own frame gets a new document, which clears both counts and the open chooser. The
  // view is a snapshot, so it has to be taken again.
  tab.event("Page.frameNavigated", Json{{"frame", {{"id", "F1"}, {"url", "http://127.0.0.1:3000/next"}, {"loaderId", "L2"}}}});
  shown = view();
  EXPECT_EQ(shown.failed, 0u);
  EXPECT_EQ(shown.errors, 0u);
  EXPECT_FALSE(shown.file_chooser);
}

}  // namespace
