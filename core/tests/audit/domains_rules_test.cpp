// Visited domains: which addresses count and for whom, and a day file that
// does not read set aside before its day is written again.
#include "core/audit/domains.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/audit/log.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace domains;

constexpr std::uint64_t kNoon = 1709640000000;  // 2024-03-05, noon UTC
const SessionId kA = *SessionId::parse("3f2a0000-0000-4000-8000-00000000000a");

// A label lookup that knows no session, for tests that do not look at names.
std::optional<SessionLabels> nobody(const SessionId&) { return std::nullopt; }

TEST(browser_rules_domains, OnlyWebAddressesWithAHostCount) {
  // The user name, port, path and query are dropped and the host is lowercased, so different
  // spellings of one site count together.
  EXPECT_EQ(visit_host("https://User@Docs.RS:8443/x?q"), "docs.rs");
  EXPECT_EQ(visit_host("wss://live.test/socket"), "live.test");
  EXPECT_EQ(visit_host("http://127.0.0.1:3000/"), "127.0.0.1");
  // Neither another scheme nor a missing host gives a visit. The blob address is refused even
  // though a web address is nested inside it.
  for (const char* address : {"data:text/html,hi", "blob:https://a.test/1", "about:blank", "file:///etc/hosts",
                              "chrome://settings", "ftp://files.test/", "http://", "no address"}) {
    EXPECT_EQ(visit_host(address), std::nullopt) << address;
  }
}

TEST(browser_rules_domains, WhoseVisitItIs) {
  const std::uint64_t now = 50'000;
  // The order of precedence: a user holding the browser outranks an acting agent, and an acting
  // agent outranks input made at this very moment.
  EXPECT_EQ(initiative({.user_holds = true, .agent_acting = true}, now), Cause::Person);
  EXPECT_EQ(initiative({.agent_acting = true, .user_input_ms = now}, now), Cause::Agent);
  // Once the agent has finished acting, user input counts for 1000 ms inclusive; at 1001 ms the
  // visit is the agent's.
  EXPECT_EQ(initiative({.user_input_ms = now - 1000, .agent_acted = true}, now), Cause::Person);
  EXPECT_EQ(initiative({.user_input_ms = now - 1001, .agent_acted = true}, now), Cause::Agent);
  // Input stamped later than now is not taken as recent, so with no agent involved the visit falls
  // to the page.
  EXPECT_EQ(initiative({.user_input_ms = now + 5}, now), Cause::Page);
  EXPECT_EQ(initiative({}, now), Cause::Page);
}

TEST(browser_rules_domains, ADamagedDayFileIsSetAsideAndTheNewVisitsWritten) {
  const test_support::TempHome home;
  const vault::SecretIndex none;
  const std::string day = audit::day_of(kNoon);
  // A key given twice is no record of ours to merge into.
  const std::string damaged = R"([{"session":"3f2a0000-0000-4000-8000-00000000000a","session":"x","hosts":[]}])";
  home.write(fs::path("audit-domains") / (day + ".json"), damaged);
  const Visit visit{"docs.rs", kNoon, kNoon + 5, 2, 1, 1, 0, true};
  ASSERT_TRUE(write_days(dir(), Pending{{kA, {{"docs.rs", visit}}}}, none, kNoon, nobody));

  std::vector<fs::path> aside;
  // Searched by prefix because the end of the name is not fixed in advance.
  for (const fs::directory_entry& e : fs::directory_iterator(dir())) {
    if (e.path().filename().string().starts_with(day + ".json.bad-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0]);
  // The damaged bytes must survive exactly, as the day's new file holds nothing from them.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
  const std::optional<std::vector<AgentDomains>> written = read_day_file(dir(), day);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 1u);
  // Only the new visit is there: nothing was merged from the damaged file.
  EXPECT_EQ((*written)[0].hosts, std::vector<Visit>{visit});
  // The file set aside is no day file: no later flush reads or deletes it.
  ASSERT_TRUE(write_days(dir(), Pending{{kA, {{"docs.rs", visit}}}}, none, kNoon + 200ull * 86400000, nobody));
  // The second write runs 200 days later, well past the retention time, so this also shows that
  // the clean-up passes over the file.
  EXPECT_TRUE(fs::exists(aside[0]));
}

TEST(browser_rules_domains, HostsAreListedInTheOrderFirstVisited) {
  test_support::TempHome home;
  vault::SecretIndex none;
  Pending pending;
  // Added in alphabetical order, but first visited at +30, +10 and +20, which gives m, z, a. The
  // host m also has the latest last visit, so sorting by that time would put it at the end.
  pending[kA]["a.test"] = Visit{"a.test", kNoon + 30, kNoon + 30, 1, 1, 0, 0, true};
  pending[kA]["m.test"] = Visit{"m.test", kNoon + 10, kNoon + 40, 2, 0, 0, 2, false};
  pending[kA]["z.test"] = Visit{"z.test", kNoon + 20, kNoon + 20, 1, 0, 1, 0, false};
  ASSERT_TRUE(write_days(dir(), pending, none, kNoon, nobody).ok());
  const std::vector<AgentDomains> day = read_day(dir(), audit::day_of(kNoon));
  ASSERT_EQ(day.size(), 1u);
  std::vector<std::string> hosts;
  for (const Visit& v : day[0].hosts) hosts.push_back(v.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"m.test", "z.test", "a.test"}));
}

}  // namespace
