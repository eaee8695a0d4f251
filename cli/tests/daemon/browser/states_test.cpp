// Which of a page's requests a forced state answers, how its answer names
// the page, and a state leaving with its page (the note for the agent) but
// staying through a reload or a new query.
#include "cli/daemon/browser/states.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/browser/registry_tab.h"

namespace states_test {

using browser::ForcedState;
using browser::MockState;

TEST(ForcedStates, AffectOnlyTheAppsOwnApiCallsToThisMachine) {
  ForcedState any;
  ForcedState matching;
  matching.match = "/api/*cart";
  struct Case {
    const ForcedState& state;
    const char* page;
    const char* request;
    const char* type;
    bool affected;
  };
  const Case cases[] = {
      {any, "http://127.0.0.1:3000/shop", "http://127.0.0.1:3000/api/items", "Fetch", true},
      {any, "http://localhost:3000/shop", "http://127.0.0.1:4000/api/items", "XHR", true},
      {any, "file:///home/u/app/index.html", "http://localhost:4000/api", "Fetch", true},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/app.js", "Script", false},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/", "Document", false},
      {any, "https://shop.example/", "http://127.0.0.1:3000/api", "Fetch", false},
      {any, "http://127.0.0.1:3000/", "https://api.example/items", "Fetch", false},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/_next/data/x.json", "Fetch", false},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/@vite/client", "Fetch", false},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/page?_rsc=1", "Fetch", false},
      {any, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/main.hot-update.json", "Fetch", false},
      {matching, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/api/v1/cart", "Fetch", true},
      {matching, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/cart/api/", "Fetch", false},
      {matching, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/api/items", "Fetch", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(states::affects(c.state, c.page, c.request, c.type), c.affected) << c.page << " " << c.request;
  }
}

TEST(ForcedStates, NameThePageByItsPathAndKeyItWithoutQuery) {
  const std::pair<const char*, const char*> labels[] = {
      {"http://127.0.0.1:3000/checkout?step=2", "/checkout?step=2"},
      {"http://127.0.0.1:3000/", "127.0.0.1:3000"},
      {"http://localhost:5173", "localhost:5173"},
      {"file:///home/u/app/index.html", "///home/u/app/index.html"},
  };
  for (const auto& [address, label] : labels) EXPECT_EQ(states::page_label(address), label) << address;
  EXPECT_EQ(states::page_key("http://127.0.0.1:3000/shop/?a=1#top"), "http://127.0.0.1:3000/shop");
  EXPECT_EQ(states::state_name(MockState::Full), "full");
}

class StateOnTab : public browser_test::RegistryTab {
 public:
  StateOnTab() : RegistryTab("S-states", "F-states", "http://127.0.0.1:3000/shop") {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    states::force_on_tab(nullptr, reg.agents.at(id()).tabs.front(), MockState::Offline, std::nullopt,
                         "http://127.0.0.1:3000/shop");
  }
  void navigate(const std::string& url) const {
    event("Page.frameNavigated", {{"frame", {{"id", "F-states"}, {"url", url}}}});
  }
  std::pair<bool, std::vector<std::string>> seen() const {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    const browser::AgentEntry& agent = reg.agents.at(id());
    return {agent.tabs.front().forced.has_value(), agent.notes};
  }
};

TEST(ForcedStates, LeaveWithTheirPageAndOnlyThen) {
  StateOnTab tab;
  tab.navigate("http://127.0.0.1:3000/shop/?sort=price");
  EXPECT_EQ(tab.seen(), std::make_pair(true, std::vector<std::string>{}));
  tab.navigate("http://127.0.0.1:3000/cart");
  EXPECT_EQ(tab.seen(), std::make_pair(false, std::vector<std::string>{
                                                  "the forced state (offline) left with the previous page"}));
}

// A body "empty" or "full" rewrote goes without the original's length and
// encoding, whatever their case; every other header, and anything that names
// no header as a text, goes on as it came, in its order.
TEST(ForcedStates, ARewrittenBodyDropsTheOriginalsLengthAndEncoding) {
  using Json = nlohmann::ordered_json;
  const auto h = [](Json name) { return Json{{"name", std::move(name)}, {"value", "v"}}; };
  for (const char* dropped : {"Content-Length", "CONTENT-ENCODING", "content-length", "Content-Encoding"}) {
    EXPECT_FALSE(states::keeps_response_header(h(dropped))) << dropped;
  }
  for (const Json& kept : {h("Content-Type"), h("Transfer-Encoding"), h("content_length"), h("content-lengths"), h("content-length "),
                           h("Set-Cookie"), h(7), Json{{"value", "v"}}, Json("content-length"), Json()}) {
    EXPECT_TRUE(states::keeps_response_header(kept)) << kept.dump();
  }
  const Json a = h("A"), b = h("B");
  EXPECT_EQ(states::kept_response_headers(Json::array({a, h("content-length"), b, h("Content-Encoding"), a})),
            Json::array({a, b, a}));
  EXPECT_EQ(states::kept_response_headers(Json::array({h("content-length"), h("content-encoding")})), Json::array());
  EXPECT_EQ(states::kept_response_headers(Json::array()), Json::array());
}

}  // namespace states_test
