#include <gtest/gtest.h>

#include <string>

#include "core/central/json_strict.h"

namespace {

using json_strict::Value;
using Type = json_strict::Value::Type;

TEST(json_strict, SyntaxErrorsNameTheFaultAndItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\"a\": 1,}", "trailing comma at line 1 column 8"},
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}\n", "trailing comma at line 3 column 9"},
      {"[1, 2,\n]", "trailing comma at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 8"},
      {"{\"a\": 1\n\n", "EOF while parsing an object at line 1 column 8"},
      {"{\"a\": \"x", "EOF while parsing a string at line 1 column 9"},
      {"{a: 1}", "key must be a string at line 1 column 2"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\"\n  1}", "expected `:` at line 2 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[1,\n  2\n", "EOF while parsing a list at line 2 column 4"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // Columns are bytes: "é" takes two.
      {"{\"é\": 1,}", "trailing comma at line 1 column 9"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Value> v = json_strict::parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(c.error, v.error().message());
  }
  EXPECT_TRUE(json_strict::parse(std::string(128, '[') + std::string(128, ']')));
}

TEST(json_strict, KeepsOrderEqualKeysAndNumberTexts) {
  const Result<Value> v = json_strict::parse(R"({"z": 1.50, "a": -0, "z": 1e400, "b": [true, null, "\u00e9\ud83d\ude00"]})");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(4u, v->members.size());
  EXPECT_EQ("z", v->members[0].key);
  EXPECT_EQ("a", v->members[1].key);
  EXPECT_EQ("z", v->members[2].key);
  EXPECT_EQ("1.50", v->members[0].value.text);
  EXPECT_EQ("-0", v->members[1].value.text);
  EXPECT_EQ("1e400", v->members[2].value.text);
  EXPECT_EQ("1.50", v->find("z")->text);  // the first of equal keys
  const Value& b = *v->find("b");
  EXPECT_TRUE(b.items[0].is(Type::Bool) && b.items[0].boolean);
  EXPECT_TRUE(b.items[1].is(Type::Null));
  EXPECT_EQ("\u00e9\U0001F600", b.items[2].text);
}

TEST(json_strict, OddBytesInStringsReadAsReplacement) {
  const std::string replacement = "\uFFFD";
  EXPECT_EQ("a" + replacement + "b", json_strict::parse("\"a\\ud800b\"")->text);
  EXPECT_EQ(replacement + "x", json_strict::parse("\"\\udc00x\"")->text);
  EXPECT_EQ(replacement + "\u00e9", json_strict::parse("\"\\ud800\\u00e9\"")->text);
  EXPECT_EQ("a" + replacement + "b", json_strict::parse("\"a\xff" "b\"")->text);
}

TEST(json_strict, RecordsMemberAndElementRanges) {
  const std::string text = "{\n  \"a\": [1, {\"b\": true}],\n  \"c\" :\"x\\\"y\"\n}";
  const Result<Value> v = json_strict::parse(text);
  ASSERT_TRUE(v);
  const auto slice = [&](std::size_t from, std::size_t to) { return text.substr(from, to - from); };
  EXPECT_EQ(text, slice(v->start, v->end));
  const Value::Member& a = v->members[0];
  EXPECT_EQ("\"a\": [1, {\"b\": true}]", slice(a.start, a.value.end));
  EXPECT_EQ("1", slice(a.value.items[0].start, a.value.items[0].end));
  EXPECT_EQ("{\"b\": true}", slice(a.value.items[1].start, a.value.items[1].end));
  const Value::Member& c = v->members[1];
  EXPECT_EQ("\"c\" :\"x\\\"y\"", slice(c.start, c.value.end));
  EXPECT_EQ("x\"y", c.value.text);
}

TEST(json_strict, PrintsWithTwoSpacesAndReadsBack) {
  const std::string text = R"({"b":[],"a":{},"n":[1,2.0,{"k":"line\nbreak\u0001"}],"a":"dup"})";
  const Result<Value> v = json_strict::parse(text);
  ASSERT_TRUE(v);
  const std::string printed = json_strict::print(*v);
  EXPECT_EQ(
      "{\n"
      "  \"b\": [],\n"
      "  \"a\": {},\n"
      "  \"n\": [\n"
      "    1,\n"
      "    2.0,\n"
      "    {\n"
      "      \"k\": \"line\\nbreak\\u0001\"\n"
      "    }\n"
      "  ],\n"
      "  \"a\": \"dup\"\n"
      "}",
      printed);
  const Result<Value> again = json_strict::parse(printed);
  ASSERT_TRUE(again);
  EXPECT_EQ(printed, json_strict::print(*again));
}

}  // namespace
