// The Store and extensions on the wire, and extension views and outcomes in JSON.
#include <gtest/gtest.h>

#include "core/proto/market.h"
#include "core/proto/plugin.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_support.h"

// Pins how Store listings and extension data look on the wire, and how extension views and
// outcomes are read from and written to JSON. The parameterized lists run the shared ProtoCodec
// checks, and the tests below add literal bytes and exact error texts. own_listing() and
// own_listing_bytes() form a matching pair of value and bytes that several Store tests alter in
// one spot. The JSON tests spell out messages with line and column, so a change in wording or in
// where an error is noticed shows up here.
INSTANTIATE_TEST_SUITE_P(
    Store, ProtoCodec,
    ::testing::Values(proto_checks::subject<market::Publisher>(), proto_checks::subject<market::Permission>(),
                      proto_checks::subject<market::Progress>(), proto_checks::subject<market::Hints>(),
                      proto_checks::subject<market::ToolInfo>(), proto_checks::subject<market::Input>(),
                      proto_checks::subject<market::Listing>(), proto_checks::subject<market::Installed>(),
                      proto_checks::subject<market::Page>()),
    proto_checks::subject_name);

// proto::McpState is checked alone here and also inside PluginView, whose state holds one.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ProtoCodec,
    ::testing::Values(proto_checks::subject<plugin::Command>(), proto_checks::subject<plugin::Panel>(),
                      proto_checks::subject<plugin::PluginView>(), proto_checks::subject<plugin::Review>(),
                      proto_checks::subject<plugin::Item>(), proto_checks::subject<plugin::Card>(),
                      proto_checks::subject<plugin::View>(), proto_checks::subject<plugin::Outcome>(),
                      proto_checks::subject<plugin::Compiled>(), proto_checks::subject<proto::McpState>(), proto_checks::subject<show::Series>()),
    proto_checks::subject_name);

namespace {

using namespace proto_test;  // hex(), text_bytes(), cat() and the other byte helpers
using wire::WireError;

// Fields not set here keep their defaults, and own_listing_bytes() spells those defaults out. A
// changed default or a new field has to be reflected in both.
market::Listing own_listing() {
  market::Listing l;
  l.id = "mcp/x";
  l.name = "X";
  l.curated = true;
  return l;
}

// The listing above, with its `tools` bytes given.
Bytes own_listing_bytes(const Bytes& tools) {
  // "mcp/x" fills six bytes with its length, which puts the kind byte at index 6. Three more bytes
  // follow `tools`, the first of them the tag of the optional `tokens`.
  return cat({text_bytes("mcp/x"), {0x00}, text_bytes("X"), hex("00 00 00 01 00 00 00 00 00"), tools, hex("00 00 00")});
}

// An unset tools list (00) and a known but empty one (01 00) must stay distinct, since the first
// says nothing about the tools and the second says there are none.
TEST(StoreWire, ListingsKnowUnknownToolsFromNone) {
  expect_wire(own_listing(), own_listing_bytes(hex("00")));
  market::Listing none = own_listing();
  // emplace() makes the optional hold an empty list, which is different from leaving it unset.
  none.tools.emplace();
  expect_wire(none, own_listing_bytes(hex("01 00")));

  market::Listing tokens = own_listing();
  tokens.tokens = 1;
  Bytes b = bytes_of(tokens);
  // The last four bytes are the tag of `tokens`, its value 1, and two empty fields. The assertion
  // guards the cut below, which relies on these positions.
  ASSERT_EQ(Bytes({0x01, 0x01, 0x00, 0x00}), Bytes(b.end() - 4, b.end()));
  b.erase(b.end() - 3, b.end());
  // The tag stays and the value is replaced. Four ff bytes supply 28 bits, so the fifth may add
  // four more, up to 0f. 10 sets bit 32, which does not fit a 32-bit number, hence BadVarint.
  const Bytes too_long = cat({b, hex("ff ff ff ff 10 00 00")});
  EXPECT_EQ(wire_text(WireError::BadVarint), wire_error<market::Listing>(too_long));
  Bytes kind = own_listing_bytes(hex("00"));
  kind[6] = 4;
  EXPECT_EQ("Decoding failed", wire_error<market::Listing>(kind));
  EXPECT_EQ("Decoding failed", wire_error<market::Publisher>(hex("03")));
  expect_wire(market::Publisher{market::Publisher::GitHub{"me"}}, cat({{0x01}, text_bytes("me")}));
}

// Walks through the smaller Store records and then a page that embeds a whole listing.
TEST(StoreWire, PermissionsInputsInstalledAndPages) {
  // 3 fits one byte, while 200 needs two, c8 01.
  expect_wire(market::Permission{market::Permission::Tools{3, 200}}, hex("09 03 c8 01"));
  // The two 01 bytes after "Key" are different things: the bool, then the count of the list
  // holding "a.io".
  expect_wire(market::Permission{market::Permission::Secret{"Key", true, {"a.io"}}},
                  cat({{0x05}, text_bytes("Key"), {0x01, 0x01}, text_bytes("a.io")}));
  expect_wire(market::Input{"K", "L", false, std::nullopt}, cat({text_bytes("K"), text_bytes("L"), {0x00, 0x00}}));
  expect_wire(market::Progress{market::Progress::Done{}}, hex("02"));

  market::Installed item;
  item.id = "skill/s";
  item.kind = market::Kind::Skill;
  const Bytes installed = cat({text_bytes("skill/s"), {0x01}, {0x00}, hex("00 00 00 00 00")});
  expect_wire(item, installed);
  Bytes review = installed;
  // The byte before the last is a bool, so 2 there is refused as BadBool. A new field at the end
  // of the record would shift this offset.
  review[review.size() - 2] = 2;
  EXPECT_EQ(wire_text(WireError::BadBool), wire_error<market::Installed>(review));

  market::Page page;
  page.results = {own_listing()};
  // The 01 is the result count, and the listing follows with exactly the bytes it has on its own.
  expect_wire(page, cat({hex("00 00 01"), own_listing_bytes(hex("00")), hex("00 00 00 00")}));
}

// The state sits in the middle of the view and its length depends on the variant: Failed brings a
// text, Ready is the index alone.
TEST(ExtensionWire, ViewsOfInstalledExtensions) {
  plugin::PluginView v;
  v.id = "x";
  v.state = proto::McpState::Failed{"crashed"};
  expect_wire(v, cat({text_bytes("x"), hex("00 00 00 00 00 00 00"), {0x03}, text_bytes("crashed"), hex("00 00 00 00 00")}));
  v.state = proto::McpState::Ready{};
  const Bytes ready = bytes_of(v);
  // "x" takes two bytes and seven empty fields follow, so the state index is at offset 9. Five
  // empty fields remain after it.
  EXPECT_EQ(Bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x00}), Bytes(ready.begin() + 9, ready.end()));
  expect_wire(plugin::Panel{"p", "P", plugin::Place::Fleet, std::nullopt}, cat({text_bytes("p"), text_bytes("P"), {0x01, 0x00}}));
}

// `from` is the last field, so setting it changes the tail from 00 to 01 and a text while the head
// stays the same.
TEST(ExtensionWire, Reviews) {
  plugin::Review r;
  r.id = "x";
  const Bytes head = cat({text_bytes("x"), hex("00 00 00 00 00 00")});
  expect_wire(r, cat({head, {0x00}}));
  r.from = "1.0";
  expect_wire(r, cat({head, {0x01}, text_bytes("1.0")}));
  expect_wire(proto::Outcome<plugin::Review>::failure("bad folder"), cat({{0x01}, text_bytes("bad folder")}));
}

// Two tags stand in a row: the first belongs to proto::Outcome and tells success from failure, the
// second picks the plugin::Outcome variant. So 00 00 is a successful Done and 01 00 a failure with
// an empty text.
TEST(ExtensionWire, OutcomesAsTheClientReadsThem) {
  using Result = proto::Outcome<plugin::Outcome>;
  auto done = wire::decode<Result>(hex("00 00"));
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->ok() && done->value().is<plugin::Outcome::Done>());
  auto failed = wire::decode<Result>(hex("01 00"));
  ASSERT_TRUE(failed);
  EXPECT_EQ("", failed->error());
  auto copy = wire::decode<Result>(cat({{0x00, 0x04}, text_bytes("abc")}));
  ASSERT_TRUE(copy);
  EXPECT_EQ("abc", copy->value().get_if<plugin::Outcome::Copy>()->text);
  EXPECT_EQ("Decoding failed", wire_error<Result>(hex("00 06")));
  EXPECT_EQ("Decoding failed", wire_error<Result>(hex("02")));
  // Variant 1 carries a text that claims five bytes where one is left.
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<Result>(hex("00 01 05 61")));
  expect_wire(plugin::View{plugin::View::List{}}, hex("00 00"));
  plugin::View::Chart chart;
  chart.series = {{"s", {1.0, std::nullopt}}};
  // After index 3 come the chart kind, the empty labels and one series. Its two values are a tag
  // with the eight bytes of 1.0, then a bare 00 for the gap.
  expect_wire(plugin::View{chart}, cat({{0x03, 0x00, 0x00, 0x01}, text_bytes("s"), hex("02 01 000000000000f03f 00 00")}));
}

// Pins which JSON shapes a view accepts and the exact message for those it does not.
TEST(ExtensionViewJson, ReadingTheHostsAnswers) {
  auto empty = proto::from_json_text<plugin::View>(R"("Empty")");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is<plugin::View::Empty>());
  // A variant without payload may be written as a bare name or as an object with a null value, and
  // both read as equal.
  EXPECT_EQ(*empty, *proto::from_json_text<plugin::View>(R"({"Empty":null})"));
  EXPECT_EQ("invalid value: map, expected map with a single key at line 1 column 1",
            json_error<plugin::View>("{}"));

  auto list = proto::from_json_text<plugin::View>(R"({"List":[{"title":"a","tone":"Good"}]})");
  ASSERT_TRUE(list) << list.error().text();
  const auto& items = list->get_if<plugin::View::List>()->items;
  ASSERT_EQ(1u, items.size());
  EXPECT_FALSE(items[0].detail || items[0].badge || items[0].url);
  // An item may omit detail, badge and url, but not tone. Column 22 is the brace that closes the
  // item, not the end of the text.
  EXPECT_EQ("missing field `tone` at line 1 column 22", json_error<plugin::View>(R"({"List":[{"title":"a"}]})"));

  // A record can also arrive as an array in field order. Then optional places must be filled with
  // null, and four elements are refused even though the fifth is optional in object form.
  auto as_array = proto::from_json_text<plugin::Item>(R"(["a", null, null, "Bad", null])");
  ASSERT_TRUE(as_array);
  EXPECT_EQ(plugin::Tone::Bad, as_array->tone);
  EXPECT_EQ("invalid length 4, expected struct Item with 5 elements at line 1 column 24",
            json_error<plugin::Item>(R"(["a", null, null, "Bad"])"));

  auto card = proto::from_json_text<plugin::View>(R"({"Card":{"title":"t","fields":[["Owner","me"]],"tone":"Good"}})");
  ASSERT_TRUE(card) << card.error().text();
  EXPECT_EQ(1u, card->get_if<plugin::View::Card>()->card.fields_.size());
  // Tone names are case-sensitive, so "good" is refused where "Good" is read.
  EXPECT_NE("", json_error<plugin::View>(R"({"Card":{"title":"t","fields":[],"tone":"good"}})"));
  EXPECT_EQ("invalid length 3, expected a tuple of size 2 at line 1 column 32",
            json_error<plugin::View>(R"({"Card":{"title":"t","fields":[["a","b","c"]],"tone":"Good"}})"));
  EXPECT_EQ("invalid type: integer `5`, expected a string at line 1 column 37",
            json_error<plugin::View>(R"({"Card":{"title":"t","fields":[["a",5]],"tone":"Good"}})"));
  // Anything that is neither a string nor an object fails. The type named and the column vary with
  // the input, so the check covers just the fixed parts of the message.
  for (const char* neither : {"5", "[]", "null"}) {
    const std::string error = json_error<plugin::View>(neither);
    EXPECT_TRUE(error.starts_with("invalid type: ") && error.find(", expected string or map at line 1") != std::string::npos)
        << error;
  }
  EXPECT_EQ("invalid type: integer `1`, expected string or map at line 1 column 9",
            json_error<plugin::Outcome>(R"({"Show":1})"));

  auto chart = proto::from_json_text<plugin::View>(
      R"({"Chart":{"chart":"line","labels":["a","b","c"],"series":[{"name":"s","values":[1,null,2.5]}]}})");
  ASSERT_TRUE(chart) << chart.error().text();
  const auto& values = chart->get_if<plugin::View::Chart>()->series[0].values;
  // null stays in the list as an empty place, so the three values still line up with the labels a,
  // b and c. Dropping it would move 2.5 under b.
  EXPECT_EQ((std::vector<std::optional<double>>{1.0, std::nullopt, 2.5}), values);
  EXPECT_EQ(show::ChartKind::Line, chart->get_if<plugin::View::Chart>()->chart);
}

// A default outcome is Done and is written as a bare string. A variant with a payload becomes an
// object with one key, and Show nests a view in the same form.
TEST(ExtensionOutcomeJson, Forms) {
  EXPECT_EQ(R"("Done")", json_of(plugin::Outcome{}));
  EXPECT_EQ(R"({"Toast":"Saved"})", json_of(plugin::Outcome{plugin::Outcome::Toast{"Saved"}}));
  auto show = proto::from_json_text<plugin::Outcome>(R"({"Show":{"Table":{"columns":["a"],"rows":[["1"]]}}})");
  ASSERT_TRUE(show) << show.error().text();
  EXPECT_EQ(1u, show->get_if<plugin::Outcome::Show>()->view.get_if<plugin::View::Table>()->rows.size());
}

// Keys are read in any order and an unknown one such as `more` is skipped, even when its value is
// an array.
TEST(ExtensionCompiledJson, TheHostsCompileAnswer) {
  const std::string digest(64, 'e');
  const plugin::Compiled compiled{digest, "wasm engine 31"};
  EXPECT_EQ(R"({"cwasm_sha256":")" + digest + R"(","engine":"wasm engine 31"})", json_of(compiled));
  auto back = proto::from_json_text<plugin::Compiled>(R"({"engine":"wasm engine 31","more":[1],"cwasm_sha256":")" +
                                                      digest + R"("})");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(compiled, *back);
  EXPECT_EQ("missing field `engine` at line 1 column 20", json_error<plugin::Compiled>(R"({"cwasm_sha256":"a"})"));
  // Too few and too many array elements give different messages: the first names the struct and
  // its two elements, the second asks for fewer.
  EXPECT_EQ("invalid length 1, expected struct Compiled with 2 elements at line 1 column 5",
            json_error<plugin::Compiled>(R"(["a"])"));
  EXPECT_EQ("invalid length 3, expected fewer elements in array at line 1 column 12",
            json_error<plugin::Compiled>(R"(["a","b","c"])"));
  // The column points at the end of the wrong value: `true` ends at 33, before the closing brace.
  EXPECT_EQ("invalid type: boolean `true`, expected a string at line 1 column 33",
            json_error<plugin::Compiled>(R"({"cwasm_sha256":"a","engine":true})"));
}

}  // namespace
