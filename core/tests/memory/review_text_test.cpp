// The words of a turn review: prompts that ask for what a decision rules
// out, and the message typed into the agent.
#include <gtest/gtest.h>

#include "core/memory/review_text.h"

namespace {

memory::Memory item(const std::string& id, memory::Kind kind, const std::string& text,
                    std::optional<std::string> why = std::nullopt) {
  memory::Memory m;
  m.id = id;
  m.kind = kind;
  m.text = text;
  m.why = std::move(why);
  return m;
}

memory::Issue issue(const std::string& id, memory::Kind kind, const std::string& file, std::uint32_t line,
                    std::optional<std::string> fix = std::nullopt) {
  return memory::Issue{kind, id, file, line, "quote", std::move(fix)};
}

TEST(MemoryReviewText, Mentions) {
  struct Case {
    const char* text;
    const char* subject;
    bool asks;
  };
  const Case cases[] = {
      {"use moment for the dates", "moment", true},
      {"Use Moment for the dates", " moment ", true},
      {"don't use moment", "moment", false},
      {"replace lodash with moment", "moment", true},
      {"drop moment, it is heavy", "moment", false},
      {"fix the dates", "moment", false},
      {"use momentjs", "moment", false},
      {"keep moment anyway. and fix the rest", "moment", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.asks, memory::mentions(c.text, c.subject)) << c.text;
}

TEST(MemoryReviewText, ReviewMessageNamesEachIssueByFileAndLine) {
  const std::vector<memory::Memory> items = {
      item("m_dec", memory::Kind::Decision, "No moment.js", "because it is heavy"),
      item("m_pref", memory::Kind::Preference, "Early return instead of nested if."),
  };
  const std::vector<memory::Issue> issues = {
      issue("m_dec", memory::Kind::Decision, "src/a.ts", 1),
      issue("m_pref", memory::Kind::Preference, "src/lib/a.ts", 3, "Return early when x is null..."),
      issue("m_pref", memory::Kind::Preference, "b.ts", 7),
      issue("m_gone", memory::Kind::Preference, "c.ts", 9),
  };
  EXPECT_EQ(
      "Voro review by your way of working. Before handing over, adjust:\n"
      "1. a.ts:1 — goes against the decision \"No moment.js\" (it is heavy). Keep the decision or explain.\n"
      "2. a.ts:3 — return early when x is null.\n"
      "3. b.ts:7 — early return instead of nested if.\n"
      "4. c.ts:9 — .\n"
      "Then carry on as usual.",
      memory::review_message(issues, items));
}

}  // namespace
