/*
 * Pins how JSON text is read into values and tokens and how the writer turns calls back into text.
 * Parsing is checked for number kinds, key order, exact error positions and the depth limit. The
 * writer is tried in two ways: building a value that is laid out at the end, and streaming in a
 * layout fixed at construction; replay() drives the streaming one from a parsed value so that its
 * bytes can be compared with json::dump. A writer's error is read at the end, from text() or
 * finish(), not from the call that caused it. The last tests compare token readers made from text
 * and from a value.
 */
#include "core/json.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

TEST(JsonParse, KeepsNumberKindsAndKeyOrder) {
  auto v = json::parse(R"({"z": 1, "a": -1, "m": 1.0, "big": 18446744073709551615})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  // In nlohmann::json is_number_integer() is true for unsigned numbers as well, so the second half
  // is needed to show that -1 was kept as a signed one.
  EXPECT_TRUE((*v)["a"].is_number_integer() && !(*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["m"].is_number_float());
  // This is 2^64 - 1, which fits neither a signed 64-bit integer nor, exactly, a double.
  EXPECT_EQ(18446744073709551615ull, (*v)["big"].get<std::uint64_t>());
  EXPECT_EQ(R"({"z":1,"a":-1,"m":1.0,"big":18446744073709551615})", json::dump(*v, json::Layout::Compact));
}

TEST(JsonParse, RefusesWithLineAndColumn) {
  struct Case { const char* text; const char* error; };
  // Columns count from 1, and a repeated key is reported at its closing quote: in ` "a": 2}` the
  // quotes are columns 2 and 4, and the error says 4. Empty input reports column 0.
  const Case cases[] = {
      {"{\"a\": 1,\n \"a\": 2}", "duplicate field `a` at line 2 column 4"},
      {"{\"a\": [1, {\"b\": 1, \"b\": 2}]}", "duplicate field `b` at line 1 column 22"},
      {"{\"a\": 1,\n  \"b\": x}", "invalid literal at line 2 column 8"},
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"[1, 2", "unexpected end of input; expected ']' at line 1 column 5"},
      {"\"\xFF\"", "invalid string: ill-formed UTF-8 byte at line 1 column 2"},
      {"[1] x", "invalid literal; expected end of input at line 1 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(c.error, v.error().text());
  }
}

TEST(JsonParse, SameKeyInSiblingObjectsIsFine) {
  // Keys are compared within one object only, so the three `a` members, each in its own object, do
  // not clash.
  EXPECT_TRUE(json::parse(R"([{"a": 1}, {"a": 2}, {"b": {"a": 3}}])"));
}

TEST(JsonParse, CapsNestingDepth) {
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(ok));
  std::string deep(100000, '[');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  // The error stands at the 129th bracket, the first one past 128 levels, although the text holds
  // 100,000 of them.
  EXPECT_EQ("recursion limit exceeded at line 1 column 129", v.error().text());
}

TEST(JsonWriter, NumbersAsTheFormatsWantThem) {
  json::Writer w;
  w.begin_object();
  w.key("used_percent");
  w.f32(50.0f);
  w.key("ratio");
  // The float has to be written with its own shortest digits. Widened to a double first, 0.1f
  // would come out as 0.10000000149011612.
  w.f32(0.1f);
  w.key("nan");
  // JSON has no form for NaN or infinity, so both are written as null and the text still succeeds.
  w.f64(std::nan(""));
  w.key("inf");
  w.f32(INFINITY);
  w.key("neg");
  w.i64(-3);
  w.key("max");
  w.u64(~0ull);
  w.end_object();
  auto text = w.text(json::Layout::Compact);
  ASSERT_TRUE(text);
  EXPECT_EQ(R"({"used_percent":50.0,"ratio":0.1,"nan":null,"inf":null,"neg":-3,"max":18446744073709551615})", *text);
}

TEST(JsonWriter, IndentedLayout) {
  json::Writer w;
  w.begin_object();
  w.key("sessions");
  w.begin_array();
  w.end_array();
  w.key("o");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  // The lone FF byte is not UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The empty array and
  // object above stay on one line even in the indented layout.
  w.string("a\xFF");
  w.null();
  w.end_array();
  w.key("version");
  w.u64(1);
  w.end_object();
  auto text = w.text(json::Layout::Indented);
  ASSERT_TRUE(text);
  EXPECT_EQ("{\n  \"sessions\": [],\n  \"o\": {},\n  \"list\": [\n    \"a\xEF\xBF\xBD\",\n    null\n  ],\n  \"version\": 1\n}",
            *text);
}

TEST(JsonWriter, FailureWins) {
  json::Writer w;
  w.begin_array();
  // The failure is kept through the later end_array() and returned by finish(), so callers may go
  // on writing and check once at the end.
  w.fail("path contains invalid UTF-8 characters");
  w.end_array();
  ordered_json out;
  auto st = w.finish(out);
  ASSERT_FALSE(st);
  EXPECT_EQ("path contains invalid UTF-8 characters", st.error().text());
}

// The calls that build `value`, made on `w`.
void replay(const ordered_json& value, json::Writer& w) {
  // Signed and unsigned integers go to separate calls, since 18446744073709551615 would not
  // survive i64().
  switch (value.type()) {
    case ordered_json::value_t::object:
      w.begin_object();
      for (const auto& [key, member] : value.items()) {
        w.key(key);
        // The key has to be given just before its value; for a container, the recursive call
        // writes everything up to its end.
        replay(member, w);
      }
      return w.end_object();
    case ordered_json::value_t::array:
      w.begin_array();
      for (const ordered_json& element : value) replay(element, w);
      return w.end_array();
    case ordered_json::value_t::string: return w.string(value.get_ref<const std::string&>());
    case ordered_json::value_t::boolean: return w.boolean(value.get<bool>());
    case ordered_json::value_t::number_integer: return w.i64(value.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned: return w.u64(value.get<std::uint64_t>());
    case ordered_json::value_t::number_float: return w.f64(value.get<double>());
    default: return w.null();
  }
}

TEST(JsonWriter, AStreamingWriterWritesTheBytesOfTheBuiltValue) {
  const char* const documents[] = {
      "{}",
      "[]",
      "null",
      "\"alone\"",
      "-7",
      R"({"a": [], "b": {}, "c": [[], [{}], {"d": []}], "e": [1, [2, [3]]]})",
      R"({"numbers": [0, -1, 18446744073709551615, -9223372036854775808, 1.0, 0.1, -0.0, 1e+100, 5e-324, 123456.789]})",
      R"(["\"quoted\"", "back\\slash", "\b\f\n\r\t", "\u0001\u001f\u007f", "é日本🙂", ""])",
      R"({"key \"with\" quotes\n": {"\u0000": true, "nested": {"deeper": [false, null]}}})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    Result<ordered_json> value = json::parse(document);
    ASSERT_TRUE(value) << value.error().text();
    // The same calls are replayed for each layout, and json::dump of the parsed value serves as
    // the reference.
    for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
      // The layout is given twice, here and to text(), and the two must match; a later test shows
      // a mismatch being refused.
      json::Writer streamed(layout);
      replay(*value, streamed);
      Result<std::string> text = streamed.text(layout);
      ASSERT_TRUE(text) << text.error().text();
      EXPECT_EQ(json::dump(*value, layout), *text);
    }
  }
}

TEST(JsonWriter, AStreamingWriterSanitizesAndRefusesWhatItCannotWrite) {
  json::Writer w(json::Layout::Compact);
  w.begin_object();
  // Keys are repaired like string values: each FF byte becomes U+FFFD.
  w.key("k\xFF");
  w.string("a\xFF");
  w.end_object();
  EXPECT_EQ("{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}", w.text(json::Layout::Compact).value());

  json::Writer keyless(json::Layout::Compact);
  keyless.begin_object();
  keyless.key("a");
  keyless.u64(1);
  // The second number has no key before it. The call itself reports nothing; the error appears
  // when text() is asked for.
  keyless.u64(2);
  keyless.end_object();
  EXPECT_EQ("a value in an object without its key", keyless.text(json::Layout::Compact).error().text());

  json::Writer unclosed(json::Layout::Indented);
  // The array is never closed, so there is no complete document to hand out.
  unclosed.begin_array();
  EXPECT_FALSE(unclosed.text(json::Layout::Indented));

  json::Writer other(json::Layout::Indented);
  other.null();
  // A writer that streams in the indented layout can give neither compact text nor, through
  // finish(), a value.
  EXPECT_FALSE(other.text(json::Layout::Compact));
  ordered_json out;
  EXPECT_FALSE(other.finish(out));
}

TEST(JsonReader, DescribesTokensForErrors) {
  auto r = json::Reader::from_text(R"([null, true, 5, -5, 1.5, 50.0, "a\"b", {}, []])");
  ASSERT_TRUE(r);
  const char* want[] = {"null", "boolean `true`", "integer `5`", "integer `-5`", "floating point `1.5`",
                        "floating point `50.0`", "string \"a\\\"b\"", "map", "sequence"};
  // Steps past the opening of the array, so that peek() shows its first element.
  r->next();  // into the array
  for (const char* w : want) {
    EXPECT_EQ(w, json::Reader::describe(r->peek()));
    // skip_value() passes a whole value, so `{}` and `[]` take one step each, like the scalars.
    r->skip_value();
  }
}

TEST(JsonReader, ValueAndTextGiveTheSameTokens) {
  const char* text = R"({"a":[1,-2,3.5,"x",null,{"b":false}]})";
  auto from_text = json::Reader::from_text(text);
  ASSERT_TRUE(from_text);
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  json::Reader from_value = json::Reader::from_value(*value);
  // Each pass peeks at both readers before moving them on together. Description and size are
  // compared; line and column are left out.
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json::Reader::describe(from_text->peek()), json::Reader::describe(from_value.peek()));
    EXPECT_EQ(from_text->peek().size, from_value.peek().size);
    from_text->next();
    from_value.next();
  }
}

}  // namespace
