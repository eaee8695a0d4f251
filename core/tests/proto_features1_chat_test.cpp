/*
 * Fixes the wire bytes and JSON of chat items, above all of tool calls, which nest an item, its
 * kind, a call, a view and an optional result. The shared ProtoCodec checks run over the listed
 * types first. The wire tests then spell out bytes per view and feed damaged ones, and the JSON
 * tests fix the key names and the null and array forms. tool_item builds the common tool call, so
 * its fixed key, time, id and name recur in the expected bytes and text.
 */
#include "core/proto/chat.h"

#include <gtest/gtest.h>

#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

INSTANTIATE_TEST_SUITE_P(Chat, ProtoCodec,
                         ::testing::Values(proto_checks::subject<chat::Todo>(), proto_checks::subject<chat::Hunk>(),
                                           proto_checks::subject<chat::ToolView>(),
                                           proto_checks::subject<chat::ToolResult>(),
                                           proto_checks::subject<chat::ToolCall>(),
                                           proto_checks::subject<chat::ChatKind>(),
                                           proto_checks::subject<chat::ChatItem>()),
                         proto_checks::subject_name);

namespace {

using namespace proto_test;

// Just the view and the result vary. The name stays "Bash" whatever the view is, as the codec does
// not tie the two together. The extra inner braces build the call that the Tool alternative holds.
chat::ChatItem tool_item(chat::ToolView view, std::optional<chat::ToolResult> result) {
  return {"k", 5, chat::ChatKind::Tool{{"c", "Bash", std::move(view), std::move(result)}}};
}

// The result is the last field, so a finished call keeps the same head and changes only from the
// option byte on: 0x00 while open, 0x01 and the result once done.
TEST(ChatItemWire, ToolCallBeforeAndAfterItsResult) {
  const chat::ChatItem open = tool_item(chat::ToolView::Command{"ls", std::nullopt}, std::nullopt);
  const Bytes head = cat({text_bytes("k"), {0x05, 0x03}, text_bytes("c"), text_bytes("Bash"), {0x00}, text_bytes("ls"), {0x00}});
  EXPECT_EQ(cat({head, {0x00}}), bytes_of(open));

  const chat::ChatItem done = tool_item(chat::ToolView::Command{"ls", std::nullopt}, chat::ToolResult{true, "x", 300});
  // After the option byte come ok = 1, the text "x", then 0x01 0xAC 0x02 for a present time of
  // 300. The two closing zeros are the token and tool-use counts, which the initializer leaves
  // absent.
  EXPECT_EQ(cat({head, {0x01, 0x01}, text_bytes("x"), {0x01, 0xAC, 0x02, 0x00, 0x00}}), bytes_of(done));
  expect_wire_round_trip(done);
}

TEST(ChatItemWire, EveryKindAndView) {
  EXPECT_EQ(cat({text_bytes("u"), {0x00, 0x00}, text_bytes("hi"), {0x00}}),
            bytes_of(chat::ChatItem{"u", 0, chat::ChatKind::User{"hi", 0}}));
  EXPECT_EQ(cat({text_bytes(""), {0x00, 0x04}, text_bytes("")}), bytes_of(chat::ChatItem{"", 0, chat::ChatKind::Notice{}}));
  struct Case { const char* name; chat::ToolView view; Bytes bytes; };
  // A range is a pair, two numbers with no count before them, so 3 to 13 is 0x01 0x03 0x0D with
  // 0x01 as the option byte. In the edit row 0x01 0x01 0x02 0x01 is one hunk, old start 1, new
  // start 2 and one line; the final three bytes are added, removed and created.
  const Case cases[] = {
      {"read without range", chat::ToolView::Read{"f", std::nullopt}, cat({{0x02}, text_bytes("f"), {0x00}})},
      {"read with range", chat::ToolView::Read{"f", std::pair{3u, 13u}}, cat({{0x02}, text_bytes("f"), {0x01, 0x03, 0x0D}})},
      {"edit", chat::ToolView::Edit{"f", {{1, 2, {"+a"}}}, 1, 0, true},
       cat({{0x01}, text_bytes("f"), {0x01, 0x01, 0x02, 0x01}, text_bytes("+a"), {0x01, 0x00, 0x01}})},
      {"todos", chat::ToolView::Todos{{{"t", chat::TodoState::Done}}}, cat({{0x04, 0x01}, text_bytes("t"), {0x02}})},
      {"web", chat::ToolView::Web{"q", true}, cat({{0x06}, text_bytes("q"), {0x01}})},
      {"other", chat::ToolView::Other{"s"}, cat({{0x07}, text_bytes("s")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, bytes_of(c.view));
    expect_wire_round_trip(c.view);
  }
}

// Each row is valid up to its last field, so the error can be traced to that one value. A bad
// enumerator or alternative gives the general message, while booleans and option bytes have their
// own.
TEST(ChatItemWire, Refusals) {
  struct Case { const char* name; Bytes bytes; const char* error; };
  const Case cases[] = {
      {"kind 5", cat({text_bytes("k"), {0x00, 0x05}}), "Decoding failed"},
      {"view 8", cat({text_bytes("k"), {0x00, 0x03}, text_bytes("c"), text_bytes("n"), {0x08}}), "Decoding failed"},
      {"todo state 3", cat({text_bytes("k"), {0x00, 0x03}, text_bytes("c"), text_bytes("n"), {0x04, 0x01}, text_bytes("t"), {0x03}}),
       "Decoding failed"},
      {"web search 2", cat({text_bytes("k"), {0x00, 0x03}, text_bytes("c"), text_bytes("n"), {0x06}, text_bytes("q"), {0x02}}),
       "Found a bool that wasn't 0 or 1"},
      {"result tag 2", cat({text_bytes("k"), {0x00, 0x03}, text_bytes("c"), text_bytes("n"), {0x07}, text_bytes("s"), {0x02}}),
       "Found an Option discriminant that wasn't 0 or 1"},
      {"images past 32 bits", cat({text_bytes("k"), {0x00, 0x00}, text_bytes(""), {0xFF, 0xFF, 0xFF, 0xFF, 0x10}}),
       "A variable-length integer did not end within the bytes its width allows"},
      {"hunk count past the input", cat({text_bytes("k"), {0x00, 0x03}, text_bytes("c"), text_bytes("n"), {0x01}, text_bytes("f"), {0x7F}}),
       "Hit the end of buffer, expected more data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, wire_error<chat::ChatItem>(c.bytes));
  }
}

// An alternative is an object with its name as the one key. A present range becomes a two-element
// array, and an absent value is written as null rather than left out.
TEST(ChatItemJson, ThePhoneForm) {
  EXPECT_EQ(R"({"key":"k","at":5,"kind":{"Tool":{"id":"c","name":"Bash","view":{"Command":{"command":"ls",)"
            R"("description":null}},"result":null}}})",
            json_of(tool_item(chat::ToolView::Command{"ls", std::nullopt}, std::nullopt)));
  EXPECT_EQ(R"({"key":"u","at":0,"kind":{"User":{"text":"hi","images":0}}})",
            json_of(chat::ChatItem{"u", 0, chat::ChatKind::User{"hi", 0}}));
  EXPECT_EQ(R"({"Read":{"path":"f","lines":null}})", json_of(chat::ToolView(chat::ToolView::Read{"f", std::nullopt})));
  EXPECT_EQ(R"({"Read":{"path":"f","lines":[3,13]}})", json_of(chat::ToolView(chat::ToolView::Read{"f", std::pair{3u, 13u}})));
  EXPECT_EQ(R"({"Edit":{"path":"f","hunks":[{"old_start":1,"new_start":2,"lines":["+a"]}],"added":1,"removed":0,)"
            R"("created":false}})",
            json_of(chat::ToolView(chat::ToolView::Edit{"f", {{1, 2, {"+a"}}}, 1, 0, false})));
  EXPECT_EQ(R"({"Todos":{"items":[{"text":"t","state":"Active"}]}})",
            json_of(chat::ToolView(chat::ToolView::Todos{{{"t", chat::TodoState::Active}}})));
  EXPECT_EQ(R"({"ok":false,"output":"","ms":null,"tokens":7,"tool_uses":2})",
            json_of(chat::ToolResult{false, "", std::nullopt, 7, 2}));
}

TEST(ChatItemJson, ReadsWhatItWrites) {
  // The optional numbers of the result are all set here, which complements the null forms above.
  const chat::ChatItem item = tool_item(chat::ToolView::Agent{"d", "p", "explore"}, chat::ToolResult{true, "o", 1, 2, 3});
  auto back = proto::from_json_text<chat::ChatItem>(json_of(item));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(item, *back);
  // Variant names must match in case: "pending" is refused although "Pending" exists. Column 32 is
  // the closing quote of the value.
  EXPECT_EQ("unknown variant `pending`, expected one of `Pending`, `Active`, `Done` at line 1 column 32",
            json_error<chat::Todo>(R"({"text": "t", "state": "pending"})"));
}

}  // namespace
