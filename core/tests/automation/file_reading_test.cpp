// The pieces the rules and pipeline file readers share: the place of an
// error, TOML in file order, and the agent names those files take.
#include <gtest/gtest.h>

#include "core/agent_kind_name.h"
#include "core/i18n.h"
#include "core/line_error.h"
#include "core/toml.h"

namespace {

using text::Position;

// All trailing full stops go, not just one, because the place is added after the message. Without
// a position nothing is added, and a closing quote is kept.
TEST(ErrorWithLine, AddsThePlaceAndDropsTrailingFullStops) {
  EXPECT_EQ("Say what to do (line 12, column 3)", automation::error_with_line("Say what to do..", Position{12, 3}));
  EXPECT_EQ("Say what to do", automation::error_with_line("Say what to do.", std::nullopt));
  EXPECT_EQ("Unknown key “x”", automation::error_with_line("Unknown key “x”", std::nullopt));
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("m (línea 2, columna 1)", automation::error_with_line("m", Position{2, 1}));
  // The override would stay on this thread after the test, so it is put back to English for the
  // tests that follow.
  i18n::set_thread_override(i18n::Lang::En);
}

// Offsets go in as bytes from 0, and lines and columns come out from 1.
TEST(PositionAt, CountsNewlinesAndCharactersNotBytes) {
  const std::string text = "a = 1\nñé = 2\n";
  EXPECT_EQ((Position{1, 1}), text::position_at(text, 0));
  EXPECT_EQ((Position{2, 1}), text::position_at(text, 6));
  EXPECT_EQ((Position{2, 3}), text::position_at(text, 10));  // after two two-byte letters
  EXPECT_EQ((Position{3, 1}), text::position_at(text, 1000));  // clamped to the end
}

// The keys are chosen so that sorted order would differ: zeta stands before alpha in the file and
// must come out first.
TEST(TomlRead, TablesComeOutInFileOrderWithTheirPlaces) {
  auto doc = toml_read::read("zeta = 1\nalpha = \"x\"\n[[rule]]\nwhen = \"turn_done\"\n  name = \"n\"\n");
  ASSERT_TRUE(doc.root) << doc.error.description;
  const auto& entries = doc.root->entries;
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("zeta", entries[0].key);
  EXPECT_EQ("alpha", entries[1].key);
  EXPECT_EQ("rule", entries[2].key);
  EXPECT_EQ((Position{2, 1}), *entries[1].at);
  const toml_read::Value& rules = entries[2].value;
  EXPECT_TRUE(rules.is_header_array());
  ASSERT_EQ(1u, rules.items.size());
  const toml_read::Value& block = rules.items[0];
  EXPECT_EQ(3u, block.at->line);  // its header
  ASSERT_EQ(2u, block.entries.size());
  EXPECT_EQ("when", block.entries[0].key);
  // The two spaces of indentation count, so the key starts at column 3.
  EXPECT_EQ((Position{5, 3}), *block.entries[1].at);
  EXPECT_EQ("n", block.entries[1].value.text);
}

// Kind alone cannot tell [[rule]] from rule = [...], as both are arrays; written_inline makes the
// difference, also for an empty array and for tables.
TEST(TomlRead, InlineArraysAndTablesAreToldFromHeaders) {
  struct Case { const char* text; toml_read::Kind kind; bool written_inline; };
  const Case cases[] = {
      {"rule = [{ name = \"a\" }]", toml_read::Kind::Array, true},
      {"rule = []", toml_read::Kind::Array, true},
      {"[rule]\nname = \"a\"", toml_read::Kind::Table, false},
      {"rule = { name = \"a\" }", toml_read::Kind::Table, true},
      {"[[rule]]\n[[rule]]", toml_read::Kind::Array, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = toml_read::read(c.text);
    ASSERT_TRUE(doc.root);
    const toml_read::Entry* rule = doc.root->find("rule");
    ASSERT_NE(nullptr, rule);
    EXPECT_EQ(c.kind, rule->value.kind);
    EXPECT_EQ(c.written_inline, rule->value.written_inline);
    EXPECT_EQ(1u, rule->at->line);
  }
}

// A date, a time and the two joined are three separate kinds, so a reader can tell 07:00:00 from a
// full timestamp.
TEST(TomlRead, ScalarKindsAndValues) {
  auto doc = toml_read::read("i = 42\nf = 1.5\nb = true\nd = 2026-12-18\nt = 07:00:00\ndt = 2026-12-18T07:00:00Z");
  ASSERT_TRUE(doc.root);
  const auto& e = doc.root->entries;
  ASSERT_EQ(6u, e.size());
  EXPECT_EQ(42, e[0].value.integer);
  EXPECT_EQ(toml_read::Kind::Float, e[1].value.kind);
  EXPECT_TRUE(e[2].value.boolean);
  EXPECT_EQ(toml_read::Kind::Date, e[3].value.kind);
  EXPECT_EQ(toml_read::Kind::Time, e[4].value.kind);
  EXPECT_EQ(toml_read::Kind::DateTime, e[5].value.kind);
}

TEST(TomlRead, ASyntaxErrorGivesTheFirstLineAndItsPlace) {
  auto doc = toml_read::read("[[rule]]\nname = \"open\n");
  ASSERT_FALSE(doc.root);
  EXPECT_FALSE(doc.error.description.empty());
  EXPECT_EQ(std::string::npos, doc.error.description.find('\n'));
  ASSERT_TRUE(doc.error.at);
  EXPECT_EQ(2u, doc.error.at->line);
}

// The match is exact: a capital, a leading space, a short form or an empty name gives no kind, and
// neither do "shell" and "custom".
TEST(AgentKindFromName, TheEightAiNamesExactly) {
  EXPECT_EQ(proto::AgentKind::Claude, proto::agent_kind_from_name("claude"));
  EXPECT_EQ(proto::AgentKind::Antigravity, proto::agent_kind_from_name("antigravity"));
  EXPECT_EQ(proto::AgentKind::OpenCode, proto::agent_kind_from_name("opencode"));
  EXPECT_EQ(proto::AgentKind::Muse, proto::agent_kind_from_name("muse"));
  for (const char* refused : {"gemini", "shell", "custom", "Claude", " codex", "cc", ""}) {
    EXPECT_FALSE(proto::agent_kind_from_name(refused)) << refused;
  }
}

}  // namespace
