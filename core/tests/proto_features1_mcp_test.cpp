/*
 * Pins how MCP server records, their state and their view look in JSON, on the wire and in debug
 * text. The parameterised suite runs the shared checks over the listed record types, and the
 * handwritten tests then compare whole outputs with literal texts and bytes. server() supplies a
 * small base record that two of those tests adjust before encoding. Because field order, defaults
 * and variant numbers all show in the literals, a change to any of those covered here fails a
 * test.
 */
#include "core/proto/mcp.h"

#include <gtest/gtest.h>

#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// A type named here also has a VORO_SUBJECT line in proto_features1_mcp_subjects.cpp, which holds
// its generated checks, so the two lists have to change together.
INSTANTIATE_TEST_SUITE_P(Mcp, ProtoCodec,
                         ::testing::Values(proto_checks::subject<proto::McpServer>(),
                                           proto_checks::subject<proto::McpState>(),
                                           proto_checks::subject<proto::Hints>(),
                                           proto_checks::subject<proto::McpTool>(),
                                           proto_checks::subject<proto::McpServerView>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

// The input gives `name` before `id`, so key order must not matter to the reader. Comparing with a
// record that sets just these two fields also covers defaults that have no line of their own
// below.
TEST(McpServerJson, IdAndNameAloneReadWithTheDefaults) {
  auto s = proto::from_json_text<proto::McpServer>(R"({"name": "Files", "id": "files"})");
  ASSERT_TRUE(s) << s.error().text();
  proto::McpServer want;
  want.id = "files";
  want.name = "Files";
  EXPECT_EQ(want, *s);
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->review || s->oauth || s->url || s->listing || s->version);
}

// A server whose `env` was filled in descending key order.
proto::McpServer server(std::string id, std::string name, proto::AgentKind agent) {
  proto::McpServer s;
  s.id = std::move(id);
  s.name = std::move(name);
  // The descending order matters: the tests expect A before B in the output, so a writer that
  // followed the order of filling would fail.
  s.env = {{"B", "2"}, {"A", "1"}};
  s.agents = {agent};
  return s;
}

// Empty lists and maps must appear as [] and {}, and absent values as null. No key is left out
// because its value is a default.
TEST(McpServerJson, WritesAllSixteenKeysInOrder) {
  proto::McpServer s = server("gh", "GitHub", proto::AgentKind::Codex);
  s.projects = {"/w/p"};
  EXPECT_EQ(R"({"id":"gh","name":"GitHub","command":"","args":[],"env":{"A":"1","B":"2"},"url":null,)"
            R"("headers":{},"enabled":true,"projects":["/w/p"],"agents":["Codex"],"disabled_tools":[],)"
            R"("listing":null,"version":null,"stored":[],"review":false,"oauth":false})",
            json_of(s));
}

TEST(McpServerJson, Reading) {
  struct Case { const char* text; const char* error; };
  // An empty error means that the text must be accepted. A missing field is reported at the
  // closing brace, as in column 11 of the first row, and a duplicate at the end of the repeated
  // key. The fourth row shows that an unknown key is skipped even when it holds an array, and the
  // last that variant names are case-sensitive.
  const Case cases[] = {
      {R"({"id": "x"})", "missing field `name` at line 1 column 11"},
      {R"({"name": "x"})", "missing field `id` at line 1 column 13"},
      {R"({"id": "x", "name": "y", "id": "z"})", "duplicate field `id` at line 1 column 29"},
      {R"({"id": "x", "name": "y", "agents": ["Gemini"], "url": null, "note": [1]})", ""},
      {R"({"id": "x", "name": "y", "agents": ["gemini"]})",
       "unknown variant `gemini`, expected one of `Claude`, `Codex`, `Antigravity`, `Gemini`, `OpenCode`, `Amp`, "
       "`Shell`, `Custom`, `Cursor`, `Grok`, `Muse` at line 1 column 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<proto::McpServer>(c.text));
  }
  // The unknown `note` is dropped at reading, so it cannot come back when the record is written.
  auto off = proto::from_json_text<proto::McpServer>(R"({"id": "x", "name": "y", "enabled": false, "note": 1})");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(std::string::npos, json_of(*off).find("note"));
}

TEST(McpServerWire, MapsInKeyOrderAndFlagsAsBytes) {
  proto::McpServer s = server("i", "n", proto::AgentKind::Muse);
  s.oauth = true;
  // Texts carry their length first, and lists and maps their count, so an empty one is a single
  // zero byte. Muse is 9 although ten names precede it in the JSON error list: `Gemini` is read as
  // Antigravity and takes no number of its own.
  const Bytes want = cat({text_bytes("i"), text_bytes("n"), text_bytes(""), {0x00},  // id, name, command, args
                          {0x02}, text_bytes("A"), text_bytes("1"), text_bytes("B"), text_bytes("2"),
                          {0x00, 0x00, 0x01, 0x00},  // url, headers, enabled, projects
                          {0x01, 0x09},              // agents [Muse]
                          {0x00, 0x00, 0x00, 0x00},  // disabled_tools, listing, version, stored
                          {0x00, 0x01}});            // review, oauth
  EXPECT_EQ(want, bytes_of(s));
  expect_wire_round_trip(s);
}

// Both writers have to refuse a path with the byte FF, instead of replacing it and so naming a
// different directory.
TEST(McpServerWire, ProjectsThatAreNotUtf8CannotBeWritten) {
  proto::McpServer s;
  s.projects = {"/w/\xFF"};
  EXPECT_FALSE(wire::encode(s));
  EXPECT_EQ("path contains invalid UTF-8 characters", proto::to_json_text(s).error().text());
}

// The first byte is the variant number. Failed is 3 and adds a counted text, here length 2 and
// "no"; Starting and NeedsLogin end after their number. NeedsLogin is 4, so 5 is refused.
TEST(McpStateWire, OnlyFailedCarriesItsText) {
  EXPECT_EQ(Bytes({0x03, 0x02, 'n', 'o'}), bytes_of(proto::McpState(proto::McpState::Failed{"no"})));
  EXPECT_EQ(Bytes({0x01}), bytes_of(proto::McpState(proto::McpState::Starting{})));
  EXPECT_EQ(Bytes({0x04}), bytes_of(proto::McpState(proto::McpState::NeedsLogin{})));
  EXPECT_EQ("Decoding failed", wire_error<proto::McpState>({0x05}));
  EXPECT_EQ("Failed(\"no\")", proto::debug_text(proto::McpState(proto::McpState::Failed{"no"})));
}

TEST(McpServerViewWire, ToolHintsAndTokens) {
  proto::McpServerView view;
  view.tools = {{"a", "", std::nullopt}, {"b", "", proto::Hints{true, false, true}}};
  // 300 needs two bytes on the wire: the low seven bits, 0x2C, with the continuation bit give AC,
  // and the remaining 2 follows.
  view.tokens = 300;
  // The nested server is encoded separately, so the literal bytes below cover just the fields that
  // the view adds after it.
  const Bytes server = bytes_of(view.server);
  const Bytes want = cat({server, {0x00},                   // state Off
                          {0x02}, text_bytes("a"), text_bytes(""), {0x00},  // a tool without hints
                          text_bytes("b"), text_bytes(""), {0x01, 0x01, 0x00, 0x01},
                          {0xAC, 0x02}});
  EXPECT_EQ(want, bytes_of(view));
  auto back = wire::decode<proto::McpServerView>(want);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->tools[0].hints);  // not three false flags
  EXPECT_EQ(view, *back);
}

TEST(McpServerDebug, ShowsKeyNamesButNeverTheirValues) {
  proto::McpServer s;
  s.id = "gh";
  s.env = {{"GITHUB_TOKEN", "ghp_secret"}};
  s.headers = {{"Authorization", "Bearer abc"}};
  for (auto form : {proto::DebugForm::OneLine, proto::DebugForm::MultiLine}) {
    // Wrapping the server in a view proves that the masking also holds for a nested record, in
    // both layouts.
    const std::string text = proto::debug_text(proto::McpServerView{s, {}, {}, 0}, form);
    EXPECT_EQ(std::string::npos, text.find("ghp_secret"));
    EXPECT_EQ(std::string::npos, text.find("Bearer"));
    EXPECT_NE(std::string::npos, text.find("\"GITHUB_TOKEN\""));
  }
  EXPECT_NE(std::string::npos,
            proto::debug_text(s).find("env: {\"GITHUB_TOKEN\": <masked>}, url: None, headers: {\"Authorization\": "
                                      "<masked>}, enabled: true"));
  // Position 0 means that the text has to start with this, not merely contain it.
  EXPECT_EQ(0u, proto::debug_text(s).find("McpServer { id: \"gh\", name: \"\", command: \"\", args: [], env: {"));
}

}  // namespace
