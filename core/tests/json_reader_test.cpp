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
  EXPECT_TRUE((*v)["a"].is_number_integer() && !(*v)["a"].is_number_unsigned());
  EXPECT_TRUE((*v)["m"].is_number_float());
  EXPECT_EQ(18446744073709551615ull, (*v)["big"].get<std::uint64_t>());
  EXPECT_EQ(R"({"z":1,"a":-1,"m":1.0,"big":18446744073709551615})", json::dump(*v, json::Layout::Compact));
}

TEST(JsonParse, RefusesWithLineAndColumn) {
  struct Case { const char* text; const char* error; };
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
  EXPECT_TRUE(json::parse(R"([{"a": 1}, {"a": 2}, {"b": {"a": 3}}])"));
}

TEST(JsonParse, CapsNestingDepth) {
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(ok));
  std::string deep(100000, '[');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ("recursion limit exceeded at line 1 column 129", v.error().text());
}

TEST(JsonWriter, NumbersAsTheFormatsWantThem) {
  json::Writer w;
  w.begin_object();
  w.key("used_percent");
  w.f32(50.0f);
  w.key("ratio");
  w.f32(0.1f);
  w.key("nan");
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
  w.fail("path contains invalid UTF-8 characters");
  w.end_array();
  ordered_json out;
  auto st = w.finish(out);
  ASSERT_FALSE(st);
  EXPECT_EQ("path contains invalid UTF-8 characters", st.error().text());
}

TEST(JsonReader, DescribesTokensForErrors) {
  auto r = json::Reader::from_text(R"([null, true, 5, -5, 1.5, 50.0, "a\"b", {}, []])");
  ASSERT_TRUE(r);
  const char* want[] = {"null", "boolean `true`", "integer `5`", "integer `-5`", "floating point `1.5`",
                        "floating point `50.0`", "string \"a\\\"b\"", "map", "sequence"};
  r->next();  // into the array
  for (const char* w : want) {
    EXPECT_EQ(w, json::Reader::describe(r->peek()));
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
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json::Reader::describe(from_text->peek()), json::Reader::describe(from_value.peek()));
    EXPECT_EQ(from_text->peek().size, from_value.peek().size);
    from_text->next();
    from_value.next();
  }
}

}  // namespace
