// The saved browser records read back: an agent of browser.json and a park
// file, with the exact errors a damaged one gives and the forms of the
// emulation's settings that read.
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/state.h"

namespace {

// Feeds hand-written JSON to decode_saved and decode_parked, and checks which texts are accepted
// and what the errors for the rest say. The saved-browser cases share one head that stops right
// after the agent's key; with_agent then closes the agent, the agents map and the record, so a
// case spells out only the members under test. The parked cases wrap an emulation in a similar
// way.
const std::string kHead =
    R"({"v":1,"project":"/p","pid":1,"port":0,"ws_path":"","exe":"/x","started_at":5,"agents":{"0f3c2a9e-6b1d-4c8e-9a7f-2b5d8e1c4a60":)";

// One saved agent whose members are `members` (without braces).
std::string with_agent(const std::string& members) { return kHead + "{" + members + "}}}"; }

TEST(browser_readers, SavedAgentsAndTheirErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // the whole error's end; none: it reads
  } cases[] = {
      {"the least", with_agent(R"("context_id":"C","active":1,"next_tab":2,"tabs":[])"), nullptr},
      {"no tabs", with_agent(R"("context_id":"C","active":1,"next_tab":2)"), "missing field `tabs`"},
      {"a context twice", with_agent(R"("context_id":"C","context_id":"D","active":1,"next_tab":2,"tabs":[])"),
       "duplicate field `context_id`"},
      {"a two-element emulation",
       with_agent(R"("context_id":"C","active":1,"next_tab":2,"tabs":[],"emulation":[null,null])"),
       "invalid length 2, expected struct Emulation with 6 elements"},
      {"a theme in lower case",
       with_agent(R"("context_id":"C","active":1,"next_tab":2,"tabs":[],"emulation":{"theme":"dark"})"), "dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded inside the loop under the case's trace, so a failure names the damaged text it came
    // from.
    Result<browser::SavedBrowser> read = browser::decode_saved(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << read.error().text();
      continue;
    }
    // Stops the whole test if a damaged text reads, because the next line needs an error to look
    // into.
    ASSERT_FALSE(read);
    // The fragment may stand anywhere in the error, so "dark" only asks that the refused value is
    // named.
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

TEST(browser_readers, AnAgentWithNothingButItsTabsHasTheDefaults) {
  Result<browser::SavedBrowser> read =
      browser::decode_saved(with_agent(R"("context_id":"C","active":1,"next_tab":2,"tabs":[])"));
  ASSERT_TRUE(read) << read.error().text();
  // The head holds a single agent, so begin() is that one; the reference points into `read`, which
  // has to outlive it.
  const browser::SavedAgent& agent = read->agents.begin()->second;
  EXPECT_TRUE(agent.control.get_if<proto::Control::Agent>() != nullptr);
  EXPECT_TRUE(agent.route.empty());
  EXPECT_TRUE(agent.granted.empty());
  EXPECT_TRUE(agent.sealed.empty());
  EXPECT_FALSE(agent.human);
  EXPECT_FALSE(agent.login);
  EXPECT_EQ(agent.emulation, proto::Emulation{});
}

TEST(browser_readers, ThemesAndViewportsOfAParkedBrowser) {
  const auto parked = [](const std::string& emulation) {
    return browser::decode_parked(R"({"cookies":[],"storage":{},"urls":[],"active":0,"at":1,"emulation":)" +
                                  emulation + "}");
  };
  // A theme reads both as a one-key object with null and as a plain string, while a viewport is an
  // array of exactly three values.
  Result<browser::Parked> dark = parked(R"({"theme":{"Dark":null},"viewport":[390,844,true]})");
  ASSERT_TRUE(dark) << dark.error().text();
  EXPECT_EQ(dark->emulation.theme, proto::Theme::Dark);
  EXPECT_EQ(dark->emulation.viewport, std::make_tuple(std::uint16_t{390}, std::uint16_t{844}, true));
  Result<browser::Parked> named = parked(R"({"theme":"Dark"})");
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(named->emulation.theme, proto::Theme::Dark);
  EXPECT_FALSE(parked(R"({"theme":"dark"})"));
  // Two numbers without the third, boolean element are refused rather than filled in.
  EXPECT_FALSE(parked(R"({"viewport":[390,844]})"));
  // The emulation is left out here too, yet the error names `at`.
  Result<browser::Parked> no_time = browser::decode_parked(R"({"cookies":[],"storage":{},"urls":[],"active":0})");
  ASSERT_FALSE(no_time);
  EXPECT_NE(no_time.error().text().find("missing field `at`"), std::string::npos) << no_time.error().text();
}

}  // namespace
