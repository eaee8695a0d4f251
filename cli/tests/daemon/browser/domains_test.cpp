// The outside host a tab stands on, for the record of visited sites.
#include "cli/daemon/browser/domains.h"

#include <gtest/gtest.h>

#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/registry.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

// A tab yields no host only while its permission_page equals its document, as with "D1" and "D1".
// Once the document is "D2" the host is back. Two empty strings are equal too, yet must not hide
// the tab, so an empty marker counts as no marker.
TEST(TabExternalHost, SkipsTabsOnThePermissionPage) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> permission_page;
    const char* document;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"no marker", "https://News.Example.com/a", std::nullopt, "D1", "news.example.com"},
      {"empty marker", "https://news.example.com/a", "", "", "news.example.com"},
      {"on the permission page", "https://news.example.com/a", "D1", "D1", std::nullopt},
      {"moved on from it", "https://news.example.com/a", "D1", "D2", "news.example.com"},
      {"page of this machine", "http://localhost:5173/", std::nullopt, "D1", std::nullopt},
      {"not a web page", "about:blank", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser::TabRecord tab;
    tab.url = c.url;
    tab.permission_page = c.permission_page;
    tab.document = c.document;
    EXPECT_EQ(domains::tab_external_host(tab), c.host);
  }
}

// Whose visit a navigation is, from what the agent's browser says of who acts.
TEST(browser_rules_domains, InitiativeFromTheBrowserState) {
  constexpr std::uint64_t kNow = 1'700'000'000'000;
  using browser::AgentEntry;
  using domains::Cause;
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures. They can still read kNow
    // because it is constexpr.
    void (*set)(AgentEntry&);
    Cause cause;
  };
  // The user's hold wins even over a running action, and a running action needs no recent
  // timestamp. Otherwise age decides: input 400 ms old still makes the visit the user's and 1500
  // ms does not, while an action 2000 ms old still covers a redirect. In the last case the input
  // is too old to claim the visit but newer than the action, so neither side gets it.
  const Case cases[] = {
      {"nobody acted", [](AgentEntry&) {}, Cause::Page},
      {"the user holds it, the page moves by itself",
       [](AgentEntry& e) { e.control = proto::Control::Person{}; }, Cause::Person},
      {"the user holds it while an action runs",
       [](AgentEntry& e) {
         e.control = proto::Control::Person{};
         e.acting = true;
       },
       Cause::Person},
      {"the agent's open runs", [](AgentEntry& e) { e.acting = true; }, Cause::Agent},
      {"the user's click in the live view", [](AgentEntry& e) { e.last_input_ms = kNow - 400; }, Cause::Person},
      {"the user's input 1.5 s ago", [](AgentEntry& e) { e.last_input_ms = kNow - 1500; }, Cause::Page},
      {"a redirect after the agent's action",
       [](AgentEntry& e) { e.last_action_ms = kNow - 2000; }, Cause::Agent},
      {"the agent acted long ago", [](AgentEntry& e) { e.last_action_ms = kNow - 60000; }, Cause::Page},
      {"the user's input came after the agent's action",
       [](AgentEntry& e) {
         e.last_action_ms = kNow - 5000;
         e.last_input_ms = kNow - 3000;
       },
       Cause::Page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentEntry agent;
    c.set(agent);
    // The state is first taken from the entry, then judged. Both steps get the same fixed kNow, so
    // the ages in the table are exact.
    EXPECT_EQ(domains::initiative(domains::initiative_of(agent, kNow), kNow), c.cause);
  }
}

// Every navigation is a visit, local pages too; only web addresses count.
TEST(browser_rules_domains, EachNavigationCounts) {
  const test_support::TempHome home;
  browser::AgentEntry agent;
  agent.id = proto::SessionId::random();
  agent.acting = true;
  for (const char* address : {"https://News.Example.com/a", "https://news.example.com/b", "http://localhost:5173/",
                              "about:blank", "data:text/html,x", "file:///tmp/a.html"}) {
    // Of these six addresses three count: two for the news host, whose spellings merge, and one
    // for localhost. The about, data and file addresses must add no host.
    domains::note_visit(agent, address);
  }
  agent.acting = false;
  agent.control = proto::Control::Person{};
  domains::note_visit(agent, "https://news.example.com/c");
  // The lookup passed here finds nothing for the id, and the counts must come back all the same.
  const proto::AgentDomains got = domains::for_agent(agent.id, [](const proto::SessionId&) { return std::nullopt; });
  ASSERT_EQ(got.hosts.size(), 2u);
  // The order of the two hosts is left open, so each is found by name. The size check above stops
  // the test before a missing entry is indexed.
  const bool news_first = got.hosts[0].host == "news.example.com";
  const proto::Visit& news = got.hosts[news_first ? 0 : 1];
  const proto::Visit& local = got.hosts[news_first ? 1 : 0];
  EXPECT_EQ(news.host, "news.example.com");
  EXPECT_EQ(news.count, 3u);
  EXPECT_EQ(news.agent, 2u);
  EXPECT_EQ(news.person, 1u);
  EXPECT_TRUE(news.opened);
  EXPECT_EQ(local.host, "localhost");
  EXPECT_EQ(local.count, 1u);
  // The outside host joins the visited hosts once.
  EXPECT_EQ(agent.visited, (std::vector<std::string>{"news.example.com"}));
}

}  // namespace
