/*
 * Fixes the wire bytes, debug text, ids and labels of the central records. Two suites run the
 * shared ProtoCodec checks over the types, then the central_wire tests compare hand-written bytes,
 * mostly for nested alternatives, where each level adds its own tag byte before its data. Refusal
 * tests feed values just past the valid range. The central_labels tests cover text meant for
 * people and the id format, and they depend on the thread's language, which a scope guard switches
 * and puts back to English.
 */
#include "core/proto/central.h"

#include <gtest/gtest.h>

#include "core/i18n.h"

#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Both instantiations in this file feed the same fixture, so their prefixes, CentralParts and
// Central, must differ for the test names to stay distinct.
INSTANTIATE_TEST_SUITE_P(
    CentralParts, ProtoCodec,
    ::testing::Values(proto_checks::subject<central::ItemId>(), proto_checks::subject<central::Format>(),
                      proto_checks::subject<central::Scope>(), proto_checks::subject<central::Owner>(),
                      proto_checks::subject<central::Why>(), proto_checks::subject<central::Reload>(),
                      proto_checks::subject<central::Edit>(), proto_checks::subject<central::State>(),
                      proto_checks::subject<central::Ptr>(), proto_checks::subject<central::LinkRef>(),
                      proto_checks::subject<central::StepAction>(), proto_checks::subject<central::Op>(),
                      proto_checks::subject<central::Change>(), proto_checks::subject<central::Locator>(),
                      proto_checks::subject<central::Reader>(), proto_checks::subject<central::Budget>(),
                      proto_checks::subject<central::Stats>(), proto_checks::subject<central::SecretSlot>()),
    proto_checks::subject_name);

INSTANTIATE_TEST_SUITE_P(
    Central, ProtoCodec,
    ::testing::Values(proto_checks::subject<central::Item>(), proto_checks::subject<central::Fix>(),
                      proto_checks::subject<central::Issue>(), proto_checks::subject<central::Step>(),
                      proto_checks::subject<central::Diagnostic>(), proto_checks::subject<central::Plan>(),
                      proto_checks::subject<central::memory::IndexLine>(), proto_checks::subject<central::Doc>(),
                      proto_checks::subject<central::Version>(), proto_checks::subject<central::FeedEntry>(),
                      proto_checks::subject<central::ToolInfo>(), proto_checks::subject<central::SearchHit>(),
                      proto_checks::subject<central::Index>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;

// Tags follow the order of nesting. The plugin row reads 0x01 ReadOnly, 0x07 ThirdParty, 0x04
// Plugin, then the length 1 and 'p'. In the last row 0x03 is Create, 0x09 Muse, 0x10 Credential
// and 0x00 the absent project. An ItemId adds nothing of its own: LinkTo is followed directly by
// the text.
TEST(central_wire, EnumerationsWithData) {
  struct Case { const char* name; Bytes got; Bytes want; };
  const Case cases[] = {
      {"markdown with frontmatter", bytes_of(central::Format(central::Format::Markdown{true})), {0x00, 0x01}},
      {"markdown without", bytes_of(central::Format(central::Format::Markdown{false})), {0x00, 0x00}},
      {"opaque", bytes_of(central::Format(central::Format::Opaque{})), {0x06}},
      {"editable until a command", bytes_of(central::Edit(central::Edit::File{central::Reload::Command{"x"}})),
       {0x00, 0x03, 0x01, 'x'}},
      {"read-only for a plugin",
       bytes_of(central::Edit(central::Edit::ReadOnly{central::Why::ThirdParty{central::Owner::Plugin{"p"}}})),
       {0x01, 0x07, 0x04, 0x01, 'p'}},
      {"trash", bytes_of(central::Op(central::Op::Trash{})), {0x04}},
      {"link to", bytes_of(central::Op(central::Op::LinkTo{{"a/b"}})), cat({{0x05}, text_bytes("a/b")})},
      {"section", bytes_of(central::Ptr(central::Ptr::Section{"## Rules"})), cat({{0x02}, text_bytes("## Rules")})},
      {"project scope", bytes_of(central::Scope(central::Scope::Project{"/w"})), cat({{0x02}, text_bytes("/w")})},
      {"create without project",
       bytes_of(central::Op(central::Op::Create{central::Tool::Muse, central::Kind::Credential, std::nullopt, "n", ""})),
       cat({{0x03, 0x09, 0x10, 0x00}, text_bytes("n"), text_bytes("")})},
  };
  // Both byte strings were built with the table, so the loop just compares them; the trace names
  // the row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, c.got);
  }
}

TEST(central_wire, ChangeAndPlan) {
  const central::Change no_base{{"i"}, std::nullopt, central::Op::Trash{}};
  EXPECT_EQ(cat({text_bytes("i"), {0x00, 0x04}}), bytes_of(no_base));
  const central::Change base{{"i"}, 300, central::Op::Replace{"t"}};
  EXPECT_EQ(cat({text_bytes("i"), {0x01, 0xAC, 0x02, 0x00}, text_bytes("t")}), bytes_of(base));

  central::Plan plan;
  plan.readers = {central::Tool::Claude, central::Tool::Codex};
  plan.reload = {{central::Tool::Amp, central::Reload::Command{"r"}}};
  // The wire follows the order of the record's fields, not of the assignments above: reload comes
  // before readers. After three zero bytes for fields left unset, 0x01 0x05 0x03 is one reload
  // entry for Amp with a Command, and 0x02 0x00 0x01 is two readers, Claude and Codex.
  EXPECT_EQ(cat({{0x00, 0x00, 0x00}, {0x01, 0x05, 0x03}, text_bytes("r"), {0x02, 0x00, 0x01, 0x00}}), bytes_of(plan));
  expect_wire_round_trip(plan);
}

// Several inputs end at the bad byte. They still report the bad value and not the end of the
// buffer, so a tag is checked before the data behind it is read. Op shows the limit: 0x10 is a
// valid kind in the create row above, 0x11 is not.
TEST(central_wire, Refusals) {
  EXPECT_EQ("Decoding failed", wire_error<central::Reader>({0x0A, 0x00}));
  EXPECT_EQ("Decoding failed", wire_error<central::Reader>({0x09, 0x06}));
  EXPECT_EQ("Decoding failed", wire_error<central::Op>({0x03, 0x00, 0x11}));
  EXPECT_EQ("Decoding failed", wire_error<central::Format>({0x07}));
  EXPECT_EQ("Found an Option discriminant that wasn't 0 or 1", wire_error<central::Change>(cat({text_bytes("i"), {0x02}})));
  EXPECT_EQ("Decoding failed", wire_error<central::Diagnostic>({0x00, 0x00, 0x03}));
  EXPECT_EQ("Decoding failed", wire_error<central::Issue>(cat({text_bytes("k"), {0x0A}})));
  // Five groups of seven bits hold 35, so a 32-bit value may use just the low four bits of its
  // fifth byte. 0x1F sets five, and the number is refused instead of being cut to fit.
  EXPECT_EQ("A variable-length integer did not end within the bytes its width allows",
            wire_error<central::Diagnostic>({0xFF, 0xFF, 0xFF, 0xFF, 0x1F}));
}

TEST(central_wire, ItemRoundTripsWithEmptyListsAndNoTime) {
  central::Item item;
  item.id = {"claude/skill/user/review"};
  item.tool = central::Tool::Claude;
  item.kind = central::Kind::Skill;
  item.scope = central::Scope::User{};
  item.at = {"/h/.claude/skills/review/SKILL.md", "/h/.claude/skills/review/SKILL.md", std::nullopt};
  item.format = central::Format::Markdown{true};
  item.edit = central::Edit::File{central::Reload::NextSession{}};
  item.state = central::State::Shadowed{{"agents/skill/user/review"}};
  item.stats = {120, 4, 30, central::Budget{2000, central::Unit::Lines, "r"}};
  // The top bit is set, so a codec that narrowed this field to 32 bits would fail the round trip.
  item.fingerprint = 0xCBF29CE484222325;
  expect_wire_round_trip(item);
  central::Index index{{item}, {}, {}, {}, 12, {"k"}};
  expect_wire_round_trip(index);
}

// The path is the same in both, so the alternative is the sole difference. It has to count in the
// comparison and reach the wire as a tag, or a place in one kind of file could pass for a place in
// the other.
TEST(central_wire, PointersOfDifferentFilesDiffer) {
  const std::vector<std::string> path = {"mcpServers", "x", "0"};
  const central::Ptr json = central::Ptr::Json{path};
  const central::Ptr toml = central::Ptr::Toml{path};
  EXPECT_NE(json, toml);
  EXPECT_NE(bytes_of(json), bytes_of(toml));
}

// A wrapper prints like a call, a record with its field names, a present optional as Some(...),
// and an alternative by its own name without the enclosing type.
TEST(central_debug, NamesAsDeclared) {
  EXPECT_EQ("ItemId(\"a/b\")", proto::debug_text(central::ItemId{"a/b"}));
  EXPECT_EQ("Change { id: ItemId(\"i\"), base: Some(7), op: Trash }",
            proto::debug_text(central::Change{{"i"}, 7, central::Op::Trash{}}));
  EXPECT_EQ("VoroSession", proto::debug_text(central::Scope(central::Scope::VoroSession{})));
  EXPECT_EQ("Reader { tool: Voro, how: VoroInjected }",
            proto::debug_text(central::Reader{central::Tool::Voro, central::ReadHow::VoroInjected}));
}

}  // namespace

namespace {

// Switches the thread's language for one scope. The destructor sets English rather than the
// earlier value, so nested guards would not restore the outer language. Give the guard a name: an
// unnamed temporary would end on the same line, before the checks run.
struct InLanguage {
  explicit InLanguage(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~InLanguage() { i18n::set_thread_override(i18n::Lang::En); }
};

TEST(central_labels, ItemIds) {
  using central::ItemId;
  using central::Kind;
  using central::Scope;
  using central::Tool;
  EXPECT_EQ("claude/skill/user/review", ItemId::new_(Tool::Claude, Kind::Skill, Scope::User{}, "review").text);
  // An id is tool, kind, scope and name joined by "/", with the scope's data after a colon.
  // Project paths and names may hold slashes themselves, so splitting an id at each slash does not
  // give its four parts back.
  EXPECT_EQ("claude/instructions/project:/w/p/CLAUDE.md",
            ItemId::new_(Tool::Claude, Kind::Instructions, Scope::Project{"/w/p"}, "CLAUDE.md").text);
  EXPECT_EQ("agy/instructions/builtin/GEMINI.md",
            ItemId::new_(Tool::Antigravity, Kind::Instructions, Scope::Builtin{}, "GEMINI.md").text);
  EXPECT_EQ("codex/output-style/sync/a/b", ItemId::new_(Tool::Codex, Kind::OutputStyle, Scope::Synced{}, "a/b").text);
  EXPECT_EQ("voro/config/voro/x", ItemId::new_(Tool::Voro, Kind::ConfigFile, Scope::VoroSession{}, "x").text);
  // A byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD, so building an id succeeds
  // where writing such a path as JSON fails. An empty name still leaves the final slash.
  EXPECT_EQ("muse/hook/local:/w/\xEF\xBF\xBD/", ItemId::new_(Tool::Muse, Kind::Hook, Scope::Local{"/w/\xFF"}, "").text);
  EXPECT_EQ("amp/mcp/plugin:p@m/n", ItemId::new_(Tool::Amp, Kind::Mcp, Scope::Plugin{"p@m"}, "n").text);
}

TEST(central_labels, Labels) {
  EXPECT_EQ("AGENTS.md", central::label(central::Tool::Agents));
  EXPECT_EQ("Grok Build", central::label(central::Tool::Grok));
  EXPECT_EQ("Shortcuts", central::label(central::Kind::Keybindings));
  // A plugin's label stops at the "@": "lint@market" gives "plugin lint". With nothing before the
  // "@", the word and its trailing space remain.
  EXPECT_EQ("plugin lint", central::label(central::Owner(central::Owner::Plugin{"lint@market"})));
  EXPECT_EQ("plugin lint", central::label(central::Owner(central::Owner::Plugin{"lint"})));
  EXPECT_EQ("plugin ", central::label(central::Owner(central::Owner::Plugin{"@market"})));
  EXPECT_EQ("brew", central::label(central::Owner(central::Owner::Installer{"brew"})));
  EXPECT_EQ("Belongs to Vavu: Voro does not touch it",
            central::explain(central::Why::ThirdParty{central::Owner::Vavu{}}));
  EXPECT_EQ("Belongs to you: Voro does not touch it", central::explain(central::Why::ThirdParty{central::Owner::You{}}));
  EXPECT_EQ("Installed by npm: update it there", central::explain(central::Why::Installer{"npm"}));
  EXPECT_EQ("Part of a larger file", central::explain(central::Why::EditIn{{"a"}}));
  // From here to the end of the test the labels are Spanish. The text of Why::Later comes back
  // unchanged, since it is passed through and not looked up.
  InLanguage es(i18n::Lang::Es);
  EXPECT_EQ("MCP", central::label(central::Kind::Mcp));
  EXPECT_EQ("Atajos", central::label(central::Kind::Keybindings));
  EXPECT_EQ("Pertenece a ti: Voro no lo toca", central::explain(central::Why::ThirdParty{central::Owner::You{}}));
  EXPECT_EQ("Ask the admin.", central::explain(central::Why::Later{"Ask the admin."}));
}

}  // namespace
