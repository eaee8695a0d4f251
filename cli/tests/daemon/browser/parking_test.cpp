// Whom the parking policy saves, parks and closes, on a clock the test
// sets; and the browser tick's own time rule for a page that loaded.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/browser/registry.h"
#include "cli/tests/daemon/browser/registry_tab.h"

namespace {

using browser::policy::AgentFacts;
using browser::policy::BrowserFacts;

// In milliseconds, and far larger than any age used below, so that kNow minus an age never wraps
// around in unsigned arithmetic; the longest is 60 minutes, 3'600'000.
constexpr std::uint64_t kNow = 10'000'000'000;
constexpr std::uint64_t kMin = 60'000;

// Only the last byte is set, which lets numbers() turn an id back into n. This holds for n from 0
// to 255.
proto::SessionId agent_id(int n) {
  proto::SessionId id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

// Agent n on browser `key`, last active `idle` ms ago.
AgentFacts agent(int n, std::uint64_t idle, bool watched = false, std::string key = "A") {
  AgentFacts a;
  a.id = agent_id(n);
  a.key = std::move(key);
  a.last_action = kNow - idle;
  a.last_activity = kNow - idle;
  a.last_save = kNow;  // saved just now: the save rule stays out of the way
  a.open = true;
  a.watched = watched;
  return a;
}

// An unused browser counts as unused since this very moment, so the one-minute closing rule cannot
// apply until a test moves unused_since back. A browser in use has no such time.
BrowserFacts browser_facts(std::string key, bool in_use = false) {
  BrowserFacts b;
  b.key = std::move(key);
  b.in_use = in_use;
  b.unused_since = in_use ? std::nullopt : std::optional<std::uint64_t>(kNow);
  return b;
}

// Keeps the order of the list, so the expectations below also check who is parked or saved first.
std::vector<int> numbers(const std::vector<proto::SessionId>& ids) {
  std::vector<int> out;
  for (const proto::SessionId& id : ids) out.push_back(id.bytes[15]);
  return out;
}

TEST(browser_parking, WhomThePolicyParks) {
  struct Case {
    const char* name;
    std::vector<AgentFacts> agents;
    bool hot;
    std::vector<int> parked;
  };
  std::vector<AgentFacts> eight, seven_watched;
  for (int n = 1; n <= 8; ++n) {
    // Agent n has been idle for n seconds, so 8 is the least recently active. All are far below
    // the idle limits, which leaves the number of open agents as the only reason to park.
    eight.push_back(agent(n, 1000 * static_cast<std::uint64_t>(n)));
    seven_watched.push_back(agent(n, 1000 * static_cast<std::uint64_t>(n), n != 3));
  }
  // The limits are inclusive: exactly 10 minutes parks, one millisecond less does not. With 8
  // open, two are parked and 6 stay. With 7 of them watched only agent 3 can go, so the count
  // remains above that.
  const Case cases[] = {
      {"idle 10 min", {agent(1, 10 * kMin), agent(2, 10 * kMin - 1)}, false, {1}},
      {"a watched one never", {agent(1, 60 * kMin, true)}, false, {}},
      {"idle 1 min on a hot browser", {agent(1, kMin), agent(2, kMin - 1)}, true, {1}},
      {"idle 1 min on a quiet one", {agent(1, kMin)}, false, {}},
      {"8 open: the 2 least recently active", eight, false, {8, 7}},
      {"8 open, 7 watched: the one unwatched", seven_watched, false, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BrowserFacts> browsers = {browser_facts("A")};
    if (c.hot) {
      // 2 % of one processor over the 5 s since the last run.
      browsers[0].sample = std::make_pair(kNow - 5000, std::uint64_t{1'000'000'000});
      // 100'000'000 ns of processor time in 5000 ms, which is 5'000'000'000 ns, is exactly 2 %.
      browsers[0].cpu_ns = 1'000'000'000 + 100'000'000;
    }
    EXPECT_EQ(numbers(browser::policy::choose(kNow, c.agents, browsers).park), c.parked);
  }
}

TEST(browser_parking, HeatNeedsTwoMeasuresAndAnUnusedBrowser) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> sample;
    std::optional<std::uint64_t> cpu;
    bool busy;
    bool hot;
  } cases[] = {
      {"2 %", std::make_pair(kNow - 5000, std::uint64_t{0}), 100'000'000, false, true},
      {"just under", std::make_pair(kNow - 5000, std::uint64_t{0}), 99'999'999, false, false},
      {"no earlier measure", std::nullopt, 100'000'000, false, false},
      {"not measured now", std::make_pair(kNow - 5000, std::uint64_t{0}), std::nullopt, false, false},
      {"a busy agent on it", std::make_pair(kNow - 5000, std::uint64_t{0}), 100'000'000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BrowserFacts> browsers = {browser_facts("A")};
    browsers[0].sample = c.sample;
    browsers[0].cpu_ns = c.cpu;
    browsers[0].busy = c.busy;
    // The agent has been idle for one minute, enough only on a hot browser, so whether it is
    // parked tells whether the browser was judged hot.
    const auto lists = browser::policy::choose(kNow, {agent(1, kMin)}, browsers);
    EXPECT_EQ(lists.park.size(), c.hot ? 1u : 0u);
    // The new measure is kept for the next run, or none.
    EXPECT_EQ(browsers[0].sample.has_value(), c.cpu.has_value());
  }
}

TEST(browser_parking, WhichBrowsersClose) {
  // Unused for a minute, its only agent parked now: closed. Unused for less:
  // kept. Watched: kept.
  {
    // A has been unused for exactly 60'000 ms and B for 59'999, so only A reaches the limit. C is
    // in use through its watched agent.
    std::vector<BrowserFacts> browsers = {browser_facts("A"), browser_facts("B"), browser_facts("C", true)};
    browsers[0].unused_since = kNow - kMin;
    browsers[1].unused_since = kNow - kMin + 1;
    const auto lists =
        browser::policy::choose(kNow, {agent(1, 20 * kMin, false, "A"), agent(2, 20 * kMin, true, "C")}, browsers);
    EXPECT_EQ(numbers(lists.park), std::vector<int>{1});
    EXPECT_EQ(lists.close, std::vector<std::string>{"A"});
    EXPECT_FALSE(browsers[2].unused_since);
    // The start of the unused time is carried over as it was; resetting it on each run would keep
    // B from ever reaching a minute.
    EXPECT_EQ(browsers[1].unused_since, kNow - kMin + 1);
  }
  // Five browsers with open agents: the two least recently active unused
  // ones close, and one in use never does.
  {
    std::vector<BrowserFacts> browsers = {browser_facts("A", true), browser_facts("B"), browser_facts("C"),
                                          browser_facts("D"), browser_facts("E")};
    // Idle for 1, 3, 2 and 4 seconds on B, C, D and E, so E and then C are the least recent, and
    // closing them leaves three. A's agent is the longest idle of all, yet A is in use and is
    // passed over.
    const std::vector<AgentFacts> agents = {agent(1, 9 * kMin, true, "A"), agent(2, 1000, false, "B"),
                                            agent(3, 3000, false, "C"), agent(4, 2000, false, "D"),
                                            agent(5, 4000, false, "E")};
    EXPECT_EQ(browser::policy::choose(kNow, agents, browsers).close, (std::vector<std::string>{"E", "C"}));
  }
}

TEST(browser_parking, RecentlyActiveAgentsAreSavedOncePerMinute) {
  struct Case {
    std::uint64_t action_age;
    std::uint64_t save_age;
    bool saved;
  } cases[] = {{59'999, kMin, true}, {60'000, kMin, false}, {0, kMin - 1, false}, {0, 10 * kMin, true}};
  // Both conditions must hold: an action less than 60'000 ms ago, and a last save at least 60'000
  // ms ago.
  for (const Case& c : cases) {
    AgentFacts a = agent(1, c.action_age);
    a.last_save = kNow - c.save_age;
    std::vector<BrowserFacts> browsers = {browser_facts("A")};
    EXPECT_EQ(browser::policy::choose(kNow, {a}, browsers).save.size(), c.saved ? 1u : 0u)
        << c.action_age << " " << c.save_age;
  }
  // Just active and with a save long overdue, this agent meets both conditions; only its not being
  // open keeps it off the list.
  AgentFacts closed = agent(1, 0);
  closed.last_save = 0;
  closed.open = false;
  std::vector<BrowserFacts> browsers = {browser_facts("A")};
  EXPECT_TRUE(browser::policy::choose(kNow, {closed}, browsers).save.empty());
}

TEST(browser_parking, ALoadedPageShowsNoProgressTwoSecondsLater) {
  browser_test::RegistryTab tab("S-tick", "F1", "http://127.0.0.1:3000/");
  browser::Registry& reg = browser::registry();
  // Held while the registry's records are read and changed here and in upkeep_agents. Being
  // declared after the tab, the lock is released before the tab is destroyed.
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::AgentEntry& agent = reg.agents.at(tab.id());
  browser::TabRecord& page = agent.tabs.front();
  page.progress = 90;
  page.progress_at = kNow;
  // Cleared first, so that a true value later can only come from the upkeep.
  agent.changed = false;
  browser::upkeep_agents(reg, kNow + 1999);
  EXPECT_EQ(page.progress, 90);
  EXPECT_FALSE(agent.changed);
  browser::upkeep_agents(reg, kNow + 2000);
  EXPECT_EQ(page.progress, 0);
  EXPECT_TRUE(agent.changed);
  // A page still loading keeps its progress.
  page.progress = 70;
  // progress_at is still kNow, a full minute back, so age alone does not reset the progress: 90 is
  // cleared after two seconds, 70 is not.
  browser::upkeep_agents(reg, kNow + 60000);
  EXPECT_EQ(page.progress, 70);
}

}  // namespace
