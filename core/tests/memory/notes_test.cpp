#include "core/memory/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using memory::Memory;

constexpr std::uint64_t kDay = 86'400'000ULL;
constexpr std::uint64_t kNow = 200 * kDay;

Memory user_item(std::string id, std::string text, memory::Kind kind = memory::Kind::Fact) {
  Memory m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.kind = kind;
  m.origin.by = memory::Author::You{};
  m.origin.at = kNow - kDay;
  m.status = memory::Status::Active{};
  return m;
}

Memory agent_item(std::string id, std::string text) {
  Memory m = user_item(std::move(id), std::move(text));
  m.origin.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  m.origin.via = memory::Via::Tool;
  return m;
}

TEST(MemoryNotes, FitStopsAtTheFirstLineThatDoesNotFit) {
  const std::string a(30, 'a');
  const std::string b(40, 'b');
  const std::string c(10, 'c');
  const std::optional<std::string> text = memory::fit_notes({a, b, c}, 120, memory::kNotesFooter);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(memory::kNotesHeader) + "\n" + a + "\n" + std::string(memory::kNotesFooter), *text);
  EXPECT_EQ(95U, text->size());
  // Exactly at the budget still fits; one character under does not.
  EXPECT_TRUE(memory::fit_notes({a}, 95, memory::kNotesFooter));
  EXPECT_FALSE(memory::fit_notes({a}, 94, memory::kNotesFooter));
  EXPECT_FALSE(memory::fit_notes({}, 600, std::nullopt));
  // Without a footer only the line feed before each line counts; characters,
  // not bytes: "•" is three bytes.
  const std::optional<std::string> block = memory::fit_notes({"\u2022 x", "\u2022 y"}, 41 + 1 + 3 + 1 + 3, std::nullopt);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::string(memory::kNotesHeader) + "\n\u2022 x\n\u2022 y", *block);
}

TEST(MemoryNotes, WhatMayBeShown) {
  struct Case {
    const char* name;
    Memory item;
    bool shown;
  };
  Memory old_but_delivered = user_item("a", "Deploys go through staging");
  old_but_delivered.origin.at = kNow - 100 * kDay;
  old_but_delivered.reach.last_at = kNow - kDay;
  Memory old_never_delivered = old_but_delivered;
  old_never_delivered.reach.last_at.reset();
  Memory delivered_89 = user_item("a", "x");
  delivered_89.reach.last_at = kNow - 89 * kDay;
  Memory delivered_90 = delivered_89;
  delivered_90.reach.last_at = kNow - 90 * kDay;
  Memory future = user_item("a", "x");
  future.origin.at = kNow + 10 * kDay;
  Memory confirmed = agent_item("a", "The cache lives in redis");
  confirmed.confirmed = true;
  Memory typed_link = user_item("a", "The docs live at https://example.test/docs");
  Memory said_link = typed_link;
  said_link.origin.via = memory::Via::Said;
  Memory said_link_edited = said_link;
  said_link_edited.edited = true;
  Memory pending = user_item("a", "x");
  pending.status = memory::Status::Pending{};
  const Case cases[] = {
      {"user's item delivered yesterday", old_but_delivered, true},
      {"user's item of 100 days never delivered", old_never_delivered, false},
      {"delivered 89 days ago", delivered_89, true},
      {"delivered 90 days ago", delivered_90, false},
      {"made in the future", future, true},
      {"agent's unconfirmed item", agent_item("a", "The cache lives in redis"), false},
      {"agent's confirmed item", confirmed, true},
      {"typed link", typed_link, true},
      {"said link never edited", said_link, false},
      {"said link edited", said_link_edited, true},
      {"pending", pending, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shown, memory::may_show(c.item, kNow));
  }
}

TEST(MemoryNotes, OrdersPreferencesDecisionsThenFactsAndSkipsWhatTheInstructionsSay) {
  Memory old_decision = user_item("d1", "Use pnpm for installs", memory::Kind::Decision);
  old_decision.origin.at = kNow - 5 * kDay;
  Memory new_decision = user_item("d2", "Ship from the release branch", memory::Kind::Decision);
  Memory rare_fact = user_item("f1", "Caches live in redis");
  Memory common_fact = user_item("f2", "API tests need Postgres 16 on port 5433");
  common_fact.reach.deliveries = 4;
  common_fact.reach.last_at = kNow - kDay;
  Memory said = user_item("f3", "The linter runs with make lint");
  Memory preference = user_item("p1", "Short commit messages", memory::Kind::Preference);
  const std::vector<Memory> items{old_decision, rare_fact, new_decision, common_fact, said, preference};
  const std::vector<std::string> instructions{"# Rules", "Run the linter with `make lint`."};
  const std::optional<memory::Notes> notes = memory::memory_notes_text(items, kNow, 2000, instructions, nullptr);
  ASSERT_TRUE(notes);
  EXPECT_EQ((std::vector<std::string>{"p1", "d2", "d1", "f2", "f1"}), notes->ids);
  EXPECT_EQ(0U, notes->text.rfind(std::string(memory::kNotesHeader) + "\n\u2022 Short commit messages", 0)) << notes->text;
  EXPECT_TRUE(notes->text.ends_with("\nMore with voro_recall.")) << notes->text;

  // A preference the session does not work on stays out; so does every item
  // when even the first line does not fit.
  const std::optional<memory::Notes> without =
      memory::memory_notes_text(items, kNow, 2000, instructions, [](const Memory&) { return false; });
  ASSERT_TRUE(without);
  EXPECT_EQ("d2", without->ids.front());
  EXPECT_FALSE(memory::memory_notes_text(items, kNow, 80, instructions, nullptr));
  // The ids are those of the lines that fitted.
  const std::optional<memory::Notes> short_notes = memory::memory_notes_text(items, kNow, 180, {}, nullptr);
  ASSERT_TRUE(short_notes);
  const auto lines = static_cast<std::size_t>(std::count(short_notes->text.begin(), short_notes->text.end(), '\n')) - 1;
  EXPECT_EQ(lines, short_notes->ids.size());
  EXPECT_LT(lines, items.size());
}

}  // namespace
