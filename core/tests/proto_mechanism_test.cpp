// The record mechanism on small test records that use every kind of
// declaration: plain, wrapping and tuple records, enumerations with and
// without data, renamed JSON names, containers, success-or-error values and
// a recursive record.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_subject.h"
#include "core/tests/proto_support.h"

namespace fixture {

// Declares small records and variants, runs them through the shared `ProtoCodec` checks, and then
// pins the exact result of each conversion: wire bytes, JSON, debug text and errors. A record
// lists its fields once through `v`, and the conversions follow that list. Fields given with a
// name become JSON keys, a single unnamed field stands for the record itself, and several unnamed
// ones form an array. `Everything` gathers the field types in one record, while the tests below
// use the smaller ones where the expected output must stay readable.
VORO_ENUM(Color, Red, Green, Blue);
VORO_ENUM(ChartKind, Bar, Line, Area);
// The unnamed parameter just selects the overload for this enumeration. The names pair with the
// values by position, so they must stay in the order of the declaration: `Area` is the third value
// and takes "area".
constexpr auto voro_json_names(ChartKind) { return std::array<std::string_view, 3>{"bar", "line", "area"}; }

// One field without a name makes a wrapper: in JSON and on the wire an `ItemId` looks like its
// text alone, and the type's name shows up in the debug text.
struct ItemId {
  std::string text;
  VORO_RECORD(ItemId) { v(text); }
};

// Two unnamed fields are told apart by order alone, in JSON as well: {1, -2} is written as [1,-2].
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  VORO_RECORD(Point) {
    v(x);
    v(y);
  }
};

struct Activity {
  struct Started {
    std::string command;
    VORO_RECORD(Started) { v("command", command); }
  };
  struct TurnDone {
    std::optional<std::string> message;
    VORO_RECORD(TurnDone) { v("message", message); }
  };
  struct Error {
    std::string message;
    VORO_RECORD(Error) { v("message", message); }
  };
  // The order in this list gives the wire numbers, Started 0, TurnDone 1 and Error 2, whatever the
  // order of the structs above. Moving an entry changes the meaning of bytes already written.
  VORO_VARIANTS(Activity, Started, TurnDone, Error);
};

struct Typist {
  VORO_UNIT(User);
  VORO_UNIT(Voro);
  struct Agent {
    std::optional<proto::SessionId> session;
    VORO_RECORD(Agent) { v(session); }
  };
  // `User` comes first and so is what a default-made `Typist` holds. Two variants carry no data,
  // and `Agent` wraps one unnamed optional value.
  VORO_VARIANTS(Typist, User, Voro, Agent);
};

struct Shape {
  VORO_UNIT(Empty);
  struct Segment {
    Point from;
    Point to;
    VORO_RECORD(Segment) {
      v(from);
      v(to);
    }
  };
  VORO_VARIANTS(Shape, Empty, Segment);
};

// A record whose JSON keys differ from its members, with a defaulted field.
struct Login {
  std::string name;
  // `default` is a C++ keyword and can't name a member, so the JSON key is given separately below.
  bool default_ = false;
  std::uint16_t port = 0;
  std::vector<std::string> sites;
  VORO_RECORD(Login) {
    v("name", name);
    v("default", default_);
    v("port", port);
    // `or_default` lets the key be missing, or the last value be left off in the array form. It
    // does not allow null, which is still a wrong type for a list.
    v("sites", sites, proto::or_default);
  }
};

// Records whose debug text hides a value.
struct Secret {
  std::string name;
  std::string token;
  VORO_RECORD(Secret) {
    v("name", name);
    v("token", token);
  }
  // Takes the place of the debug text derived from the field list, so a field added to the record
  // must be added here by hand to show up. JSON and the wire still follow `VORO_RECORD`.
  void voro_debug(proto::DebugWriter& d) const {
    d.begin_struct("Secret");
    d.field("name");
    d.quoted(name);
    d.field("token");
    d.atom("<masked>");
    d.end_struct();
  }
};

struct Credential {
  VORO_UNIT(Nothing);
  struct Key {
    std::string token;
    VORO_RECORD(Key) { v(token); }
    void voro_debug(proto::DebugWriter& d) const { d.atom("Key(<masked>)"); }
  };
  VORO_VARIANTS(Credential, Nothing, Key);
};

// Each field brings a different type into the codec, nested records and variants included. A
// default-made value must itself be encodable, because the tests below set a few fields and
// convert the whole.
struct Everything {
  bool flag = false;
  std::uint8_t byte = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  std::filesystem::path path;
  wire::Bytes bytes;
  proto::Uuid uuid;
  proto::SessionId session;
  std::vector<Color> colors;
  // `std::vector<bool>` hands out proxies, not references to bool, so code that fills list
  // elements through a reference doesn't work for it.
  std::vector<bool> flags;
  std::map<std::string, std::uint32_t> by_name;
  std::map<std::uint32_t, std::string> by_number;
  // JSON keys are strings, so the enumeration's name serves as the key here, as the decimal digits
  // do for `by_number`.
  std::map<Color, proto::SessionId> by_color;
  std::pair<std::string, std::uint64_t> pair;
  std::tuple<bool, std::int32_t, std::string> tuple;
  std::array<std::uint8_t, 4> group{};
  proto::Outcome<Point> outcome;
  proto::Outcome<proto::Unit> done;
  proto::Unit unit;
  proto::Box<Point> boxed;
  ItemId item;
  Activity activity;
  Typist typist;
  Shape shape;
  ChartKind chart = ChartKind::Bar;
  std::vector<std::vector<std::string>> rows;
  // A struct can't contain itself by value, so `Box` comes between. The optional ends the chain:
  // without it each value would need another one inside.
  std::optional<proto::Box<Everything>> next;

  // The order here is the order on the wire and of the keys in JSON. A member declared above but
  // not listed would be in neither.
  VORO_RECORD(Everything) {
    v("flag", flag);
    v("byte", byte);
    v("u16", u16);
    v("u32", u32);
    v("u64", u64);
    v("i32", i32);
    v("i64", i64);
    v("f32", f32);
    v("f64", f64);
    v("text", text);
    v("path", path);
    v("bytes", bytes);
    v("uuid", uuid);
    v("session", session);
    v("colors", colors);
    v("flags", flags);
    v("by_name", by_name);
    v("by_number", by_number);
    v("by_color", by_color);
    v("pair", pair);
    v("tuple", tuple);
    v("group", group);
    v("outcome", outcome);
    v("done", done);
    v("unit", unit);
    v("boxed", boxed);
    v("item", item);
    v("activity", activity);
    v("typist", typist);
    v("shape", shape);
    v("chart", chart);
    v("rows", rows);
    v("next", next);
  }
};

}  // namespace fixture

// The fixture's records live in this file, so their subjects are compiled here.
VORO_SUBJECT(fixture::Everything);
VORO_SUBJECT(fixture::Activity);
VORO_SUBJECT(fixture::Typist);
VORO_SUBJECT(fixture::Shape);
VORO_SUBJECT(fixture::Point);
VORO_SUBJECT(fixture::ItemId);
VORO_SUBJECT(fixture::Login);

// The names must match the `VORO_SUBJECT` lines above, which provide the checks this suite runs.
INSTANTIATE_TEST_SUITE_P(Mechanism, ProtoCodec,
                         ::testing::Values(proto_checks::subject<fixture::Everything>(),
                                           proto_checks::subject<fixture::Activity>(),
                                           proto_checks::subject<fixture::Typist>(),
                                           proto_checks::subject<fixture::Shape>(),
                                           proto_checks::subject<fixture::Point>(),
                                           proto_checks::subject<fixture::ItemId>(),
                                           proto_checks::subject<fixture::Login>()),
                         proto_checks::subject_name);

namespace {

using namespace std::literals;
using fixture::Activity;
using fixture::Typist;

using proto_test::bytes_of;
using proto_test::json_error;
using proto_test::json_of;
using proto_test::test_id;

TEST(ProtoEnum, NamesAndIndices) {
  EXPECT_EQ(3u, proto::enum_count<fixture::Color>);
  EXPECT_EQ("Blue", proto::enum_name(fixture::Color::Blue));
  EXPECT_EQ(wire::Bytes({0x02}), bytes_of(fixture::Color::Blue));
  EXPECT_EQ("\"Green\"", json_of(fixture::Color::Green));
  EXPECT_EQ("Green", proto::debug_text(fixture::Color::Green));
  // Three colours use 0 to 2, so 3 is the first byte without a name.
  EXPECT_EQ("Decoding failed", wire::decode<fixture::Color>(wire::Bytes{0x03}).error().text());
}

TEST(ProtoEnum, JsonReading) {
  EXPECT_EQ(fixture::Color::Green, *proto::from_json_text<fixture::Color>(R"("Green")"));
  EXPECT_EQ(fixture::Color::Green, *proto::from_json_text<fixture::Color>(R"({"Green": null})"));
  struct Case { const char* text; const char* error; };
  // Names are compared with their case. The two-member object is refused for its size before its
  // values matter, while `{"Red": 1}` has the right size and fails on the 1, since a plain name
  // carries nothing but null.
  const Case cases[] = {
      {R"("green")", "unknown variant `green`, expected one of `Red`, `Green`, `Blue` at line 1 column 7"},
      {"1", "invalid type: integer `1`, expected string or map at line 1 column 1"},
      {R"({"Red": null, "Blue": null})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"Red": 1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<fixture::Color>(c.text));
  }
}

TEST(ProtoEnum, JsonNamesDifferFromDebugNames) {
  EXPECT_EQ("\"area\"", json_of(fixture::ChartKind::Area));
  EXPECT_EQ("Area", proto::debug_text(fixture::ChartKind::Area));
  EXPECT_EQ(fixture::ChartKind::Line, *proto::from_json_text<fixture::ChartKind>(R"("line")"));
  // Once JSON names are given they replace the declared ones: `Line` still appears in the debug
  // text but is no longer read from JSON.
  EXPECT_FALSE(proto::from_json_text<fixture::ChartKind>(R"("Line")"));
}

TEST(ProtoVariants, WireIsPositionThenFields) {
  // The 01 is the position of `TurnDone` and the 00 its absent message. `Voro` below also has
  // position 1, in its own type, and is that byte alone since it has no fields.
  EXPECT_EQ(wire::Bytes({0x01, 0x00}), bytes_of(Activity(Activity::TurnDone{})));
  EXPECT_EQ(wire::Bytes({0x00, 0x02, 'l', 's'}), bytes_of(Activity(Activity::Started{"ls"})));
  EXPECT_EQ(wire::Bytes({0x02, 0x00}), bytes_of(Typist(Typist::Agent{})));
  EXPECT_EQ(wire::Bytes({0x01}), bytes_of(Typist(Typist::Voro{})));
  // Three variants make 3 the first invalid position. The byte after it doesn't help, as nothing
  // says how to read it.
  EXPECT_EQ("Decoding failed", wire::decode<Activity>(wire::Bytes{0x03, 0x00}).error().text());
  auto back = wire::decode<Activity>(wire::Bytes{0x02, 0x01, 'x'});
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->is<Activity::Error>());
  EXPECT_EQ("x", back->get_if<Activity::Error>()->message);
}

TEST(ProtoVariants, UseAsValues) {
  Typist t = Typist::Agent{test_id()};
  EXPECT_EQ(2u, t.index());
  auto kind = [](const Typist& x) -> std::string {
    switch (x.index()) {
      // A `case` label needs a constant, so `index_of` has to be known at compile time. Using it
      // instead of 0 or 2 keeps the switch right when the variants are reordered.
      case Typist::Alternatives::index_of<Typist::User>: return "user";
      case Typist::Alternatives::index_of<Typist::Agent>: return "agent";
      default: return "other";
    }
  };
  EXPECT_EQ("agent", kind(t));
  EXPECT_EQ("Agent", t.visit([](const auto& variant) { return std::string(std::decay_t<decltype(variant)>::voro_name); }));
  t.visit([](auto& variant) {
    // `visit` compiles this lambda for each variant in turn, and `User` and `Voro` have no
    // `session`. `if constexpr` drops the line for them; a plain `if` would not compile.
    if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, Typist::Agent>) variant.session.reset();
  });
  EXPECT_EQ(Typist(Typist::Agent{}), t);

  // The copy must hold its own variant: giving `t` another one afterwards leaves `copy` an
  // `Agent`.
  Typist copy = t;
  t = Typist::Voro{};
  EXPECT_TRUE(copy.is<Typist::Agent>());
  EXPECT_TRUE(t.is<Typist::Voro>());
  EXPECT_NE(copy, t);
  EXPECT_TRUE(Typist().is<Typist::User>()) << "a default-made value holds the first variant";
  Activity moved = Activity::Error{"boom"};
  Activity target = std::move(moved);
  EXPECT_EQ("boom", target.get_if<Activity::Error>()->message);
}

TEST(ProtoVariants, JsonWriting) {
  EXPECT_EQ(R"({"TurnDone":{"message":null}})", json_of(Activity(Activity::TurnDone{})));
  EXPECT_EQ(R"("User")", json_of(Typist(Typist::User{})));
  // An unset session is written as null under the tag. The tag stays, so this can't be confused
  // with the bare string that a variant without data gives.
  EXPECT_EQ(R"({"Agent":null})", json_of(Typist(Typist::Agent{})));
  EXPECT_EQ(R"({"Agent":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", json_of(Typist(Typist::Agent{test_id()})));
  // `Segment` has two unnamed fields and each `Point` has two as well, so the result is an array
  // of arrays without a single key.
  EXPECT_EQ(R"({"Segment":[[1,2],[3,4]]})", json_of(fixture::Shape(fixture::Shape::Segment{{1, 2}, {3, 4}})));
}

TEST(ProtoVariants, JsonReading) {
  // An empty object is enough here because `message` is optional in `TurnDone`. The same text
  // under `Error`, in the table below, fails on the missing key.
  auto done = proto::from_json_text<Activity>(R"({"TurnDone":{}})");
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(Activity(Activity::TurnDone{}), *done);
  auto user = proto::from_json_text<Typist>(R"({"User":null})");
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->is<Typist::User>());
  // Capital hexadecimal digits are accepted in an id and give the same value as the lower-case
  // form that is written.
  auto agent = proto::from_json_text<Typist>(R"({"Agent":"67E55044-10B1-426F-9247-BB680E5FE0C8"})");
  ASSERT_TRUE(agent);
  EXPECT_EQ(test_id(), agent->get_if<Typist::Agent>()->session);

  struct Case { const char* text; const char* error; };
  const Case cases[] = {
      {R"({"Error":{}})", "missing field `message` at line 1 column 11"},
      {R"("Started")", "invalid type: unit variant, expected struct variant Activity::Started at line 1 column 9"},
      {R"({"Nope":{}})", "unknown variant `Nope`, expected one of `Started`, `TurnDone`, `Error` at line 1 column 7"},
      {R"({"Error":{"message":"a"},"TurnDone":{}})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"Error":["a","b"]})", "invalid length 2, expected fewer elements in array at line 1 column 17"},
      {R"([])", "invalid type: sequence, expected string or map at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<Activity>(c.text));
  }
  // Reading from a parsed value has no text to point into, so the message ends without line and
  // column. It also says newtype, not struct, because the field of `Agent` has no name.
  EXPECT_EQ("invalid type: unit variant, expected newtype variant Typist::Agent", 
            proto::from_json<Typist>(nlohmann::ordered_json("Agent")).error().text());
}

TEST(ProtoRecord, WrappingAndTupleRecords) {
  const fixture::ItemId id{"abc"};
  EXPECT_EQ(wire::Bytes({0x03, 'a', 'b', 'c'}), bytes_of(id));
  EXPECT_EQ(R"("abc")", json_of(id));
  EXPECT_EQ(R"(ItemId("abc"))", proto::debug_text(id));
  EXPECT_EQ("ItemId(\n    \"abc\",\n)", proto::debug_text(id, proto::DebugForm::MultiLine));
  const fixture::Point p{1, -2};
  // Signed numbers are folded so that small ones stay short on either side of zero: n becomes 2n,
  // or -2n - 1 when negative. So 1 is written as 2 and -2 as 3.
  EXPECT_EQ(wire::Bytes({0x02, 0x03}), bytes_of(p));
  EXPECT_EQ("[1,-2]", json_of(p));
  EXPECT_EQ("Point(1, -2)", proto::debug_text(p));
  EXPECT_EQ("invalid length 1, expected tuple struct Point with 2 elements at line 1 column 1",
            json_error<fixture::Point>("[1]"));
}

TEST(ProtoRecord, JsonKeysAreTheDeclaredNames) {
  fixture::Login login{"work", true, 8080, {"a.test"}};
  EXPECT_EQ(R"({"name":"work","default":true,"port":8080,"sites":["a.test"]})", json_of(login));
  EXPECT_EQ(R"(Login { name: "work", default: true, port: 8080, sites: ["a.test"] })", proto::debug_text(login));
  // Three of four values are enough because the last field, `sites`, is declared with
  // `or_default`.
  auto short_form = proto::from_json_text<fixture::Login>(R"(["work", true, 8080])");
  ASSERT_TRUE(short_form) << short_form.error().text();
  EXPECT_TRUE(short_form->sites.empty());
}

TEST(ProtoRecord, JsonReadingErrors) {
  struct Case { const char* text; const char* error; };
  // `port` has 16 bits, so 70000 is a bad value, but 1.5 is a bad type. The two length errors
  // point to different places: too few values shows at the closing bracket, column 11, and too
  // many at the end of the surplus value, the 5 at column 20. The message for too few names all 4
  // elements, though three would do.
  const Case cases[] = {
      {R"({"name":"a","default":true})", "missing field `port` at line 1 column 27"},
      {R"({"name":"a","default":true,"port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 39"},
      {R"({"name":"a","default":true,"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 36"},
      {R"({"name":"a","default":true,"port":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 37"},
      {R"({"name":5,"default":true,"port":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","default":"yes","port":1})", "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
      {R"({"name":"a","default":true,"port":1,"sites":null})", "invalid type: null, expected a sequence at line 1 column 48"},
      {R"(["a", true])", "invalid length 2, expected struct Login with 4 elements at line 1 column 11"},
      {R"(["a", true, 1, [], 5])", "invalid length 5, expected fewer elements in array at line 1 column 20"},
      {R"("a")", "invalid type: string \"a\", expected struct Login at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, json_error<fixture::Login>(c.text));
  }
  // Unknown keys are skipped, whatever their value holds.
  EXPECT_TRUE(proto::from_json_text<fixture::Login>(R"({"later":{"x":[1,{"y":2}]},"name":"a","default":false,"port":1})"));
  // From a value there is no position to give.
  nlohmann::ordered_json value = {{"name", "a"}};
  EXPECT_EQ("missing field `default`", proto::from_json<fixture::Login>(value).error().text());
}

TEST(ProtoRecord, PathsThatAreNotUtf8CannotBeWritten) {
  fixture::Everything e;
  // The byte 0xFF never occurs in UTF-8. Both writers give an error for the whole record instead
  // of replacing the byte, which would name a different file.
  e.path = "/tmp/\xFF";
  auto text = proto::to_json_text(e);
  ASSERT_FALSE(text);
  EXPECT_EQ("path contains invalid UTF-8 characters", text.error().text());
  auto bytes = wire::encode(e);
  ASSERT_FALSE(bytes);
  EXPECT_EQ("Encoding failed", bytes.error().text());
}

TEST(ProtoRecord, FloatsInJson) {
  fixture::Everything e;
  e.f32 = 50;
  e.f64 = std::nan("");
  nlohmann::ordered_json value;
  ASSERT_TRUE(proto::to_json(e, value));
  // The `.0` shows that the number was stored as floating point: an integer 50 would print without
  // it.
  EXPECT_EQ("50.0", value["f32"].dump());
  EXPECT_TRUE(value["f64"].is_null());
  auto back = proto::from_json<fixture::Everything>(value);
  ASSERT_TRUE(back) << back.error().text();
  // JSON has no NaN, so it is written as null and null reads back as NaN. The test asks `isnan`
  // because NaN doesn't compare equal to itself.
  EXPECT_TRUE(std::isnan(back->f64));
}

TEST(ProtoRecord, ContainersInJson) {
  fixture::Everything e;
  // The map holds its keys as numbers, so 2 comes before 10. Sorted as strings, "10" would come
  // first; the writer must keep the map's order.
  e.by_number = {{2, "b"}, {10, "a"}};
  e.by_color = {{fixture::Color::Blue, test_id()}};
  // A result becomes an object with one key, `Ok` or `Err`. Success without a value still writes
  // its key, with null behind it.
  e.outcome = proto::Outcome<fixture::Point>::failure("nope");
  e.done = proto::Outcome<proto::Unit>::success({});
  nlohmann::ordered_json value;
  ASSERT_TRUE(proto::to_json(e, value));
  EXPECT_EQ(R"({"2":"b","10":"a"})", value["by_number"].dump());
  EXPECT_EQ(R"({"Blue":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", value["by_color"].dump());
  EXPECT_EQ(R"({"Err":"nope"})", value["outcome"].dump());
  EXPECT_EQ(R"({"Ok":null})", value["done"].dump());
  EXPECT_EQ(R"(["",0])", value["pair"].dump());
  EXPECT_EQ("[0,0,0,0]", value["group"].dump());
  EXPECT_EQ("null", value["next"].dump());
}

TEST(ProtoDebug, OneLineAndMultiLine) {
  fixture::Login login{"a\"b\\\t\r\n", false, 1, {}};
  EXPECT_EQ(R"(Login { name: "a\"b\\\t\r\n", default: false, port: 1, sites: [] })", proto::debug_text(login));
  // The multi-line form indents by four spaces and puts a comma after the last field too. An empty
  // list stays on its line as `[]`.
  EXPECT_EQ("Login {\n    name: \"a\\\"b\\\\\\t\\r\\n\",\n    default: false,\n    port: 1,\n    sites: [],\n}",
            proto::debug_text(login, proto::DebugForm::MultiLine));

  // A session id wraps a `Uuid` and shows its type's name, while the bare `Uuid` in the third
  // check prints just its digits.
  EXPECT_EQ("SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8)", proto::debug_text(test_id()));
  EXPECT_EQ("SessionId(\n    67e55044-10b1-426f-9247-bb680e5fe0c8,\n)",
            proto::debug_text(test_id(), proto::DebugForm::MultiLine));
  EXPECT_EQ("67e55044-10b1-426f-9247-bb680e5fe0c8", proto::debug_text(proto::Uuid(test_id())));

  EXPECT_EQ("User", proto::debug_text(Typist(Typist::User{})));
  EXPECT_EQ("Agent(None)", proto::debug_text(Typist(Typist::Agent{})));
  EXPECT_EQ("TurnDone { message: Some(\"ok\") }", proto::debug_text(Activity(Activity::TurnDone{"ok"})));
  // Wrappers open a level of their own, so the text inside `Some` is indented twice, once for the
  // record and once for `Some`.
  EXPECT_EQ("TurnDone {\n    message: Some(\n        \"ok\",\n    ),\n}",
            proto::debug_text(Activity(Activity::TurnDone{"ok"}), proto::DebugForm::MultiLine));

  std::map<std::string, std::vector<std::uint32_t>> m{{"k", {1, 2}}};
  EXPECT_EQ(R"({"k": [1, 2]})", proto::debug_text(m));
  EXPECT_EQ("{\n    \"k\": [\n        1,\n        2,\n    ],\n}", proto::debug_text(m, proto::DebugForm::MultiLine));
  EXPECT_EQ("(true, -1, \"\")", proto::debug_text(std::tuple<bool, std::int32_t, std::string>(true, -1, "")));
  EXPECT_EQ("Err(\"no\")", proto::debug_text(proto::Outcome<proto::Unit>::failure("no")));
  EXPECT_EQ("Ok(())", proto::debug_text(proto::Outcome<proto::Unit>::success({})));
}

TEST(ProtoDebug, RecordsCanHideValues) {
  // The masking must also hold when the record is inside something else, here a list and then a
  // variant, whose writers have to reach the record's own `voro_debug`.
  EXPECT_EQ("[Secret { name: \"a\", token: <masked> }]", proto::debug_text(std::vector{fixture::Secret{"a", "xyz"}}));
  EXPECT_EQ("Key(<masked>)", proto::debug_text(fixture::Credential(fixture::Credential::Key{"xyz"})));
  EXPECT_EQ("Nothing", proto::debug_text(fixture::Credential()));
  // Only the debug text: the other forms carry the value.
  EXPECT_EQ(R"({"Key":"xyz"})", json_of(fixture::Credential(fixture::Credential::Key{"xyz"})));
}

TEST(ProtoDebug, TextEscapes) {
  EXPECT_EQ(R"("\0\u{7f}\u{1b}[0m é \u{301} \u{2028} 😀 '")",
            proto::debug_text(std::string("\0\x7f\x1b[0m é \xCC\x81 \xE2\x80\xA8 😀 '"sv)));
}

TEST(ProtoDebug, Numbers) {
  EXPECT_EQ("1.0", proto::debug_text(1.0));
  // The shortest digits that identify the value in its own type are printed. Widened to double
  // first, 0.1f would come out as 0.10000000149011612.
  EXPECT_EQ("0.1", proto::debug_text(0.1f));
  EXPECT_EQ("-2.5", proto::debug_text(-2.5));
  EXPECT_EQ("1e16", proto::debug_text(1e16));
  EXPECT_EQ("1e-5", proto::debug_text(1e-5));
  EXPECT_EQ("NaN", proto::debug_text(std::nan("")));
  EXPECT_EQ("-inf", proto::debug_text(-INFINITY));
  // `std::uint8_t` is a character type to C++ streams, so it needs handling as a number to print
  // 200 and not one byte.
  EXPECT_EQ("200", proto::debug_text(std::uint8_t{200}));
}

TEST(ProtoBox, CopiesAreDeep) {
  proto::Box<fixture::Point> a(fixture::Point{1, 2});
  proto::Box<fixture::Point> b = a;
  // The write goes through `b` alone. If the copy shared its `Point`, `a->x` would turn into 9 as
  // well.
  b->x = 9;
  EXPECT_EQ(1, a->x);
  EXPECT_FALSE(a == b);
}

}  // namespace
