#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, CountsScalarValuesNotBytes) {
  struct Case { std::string_view text; std::size_t count; };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"olá", 3}, {"€", 1}, {"😀x", 2},
      {"e\xCC\x81", 2},  // a combining accent is a scalar value of its own
      {"\xC3", 1},       // a cut sequence counts as the one U+FFFD that stands for it
      {"\xF0\x9F\x98", 1}, {"\xFF\xFE", 2}, {"a\xED\xA0\x80z", 5},  // a surrogate: three ill-formed bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.count, utf8::count(c.text));
    EXPECT_EQ(c.count, utf8::count(utf8::sanitize(c.text)));
  }
}

TEST(Utf8, RefusesWhatTheStandardCallsIllFormed) {
  const std::string_view bad[] = {
      "\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xC3", "a\xE2\x82", "\xFF",
  };
  for (std::string_view b : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(b)));
    EXPECT_FALSE(utf8::valid(b));
  }
  EXPECT_TRUE(utf8::valid("plain ascii, olá, €, 😀, \xF4\x8F\xBF\xBF"));
}

TEST(Utf8, SanitizeReplacesEachMaximalSubpart) {
  EXPECT_EQ("a\xEF\xBF\xBD" "b", utf8::sanitize("a\xE2\x82" "b"));  // a cut 3-byte sequence: one U+FFFD
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", utf8::sanitize("\xC0\xAF"));  // an overlong lead and its tail: two
  EXPECT_EQ("olá", utf8::sanitize("olá"));
}

TEST(Utf8, DecodeGivesValueAndLength) {
  auto d = utf8::decode("€uro");
  EXPECT_EQ(U'€', d.value);
  EXPECT_EQ(3u, d.size);
  EXPECT_TRUE(d.valid);
  d = utf8::decode("\xE2\x82x");
  EXPECT_EQ(utf8::kReplacement, d.value);
  EXPECT_EQ(2u, d.size);
  EXPECT_FALSE(d.valid);
}

TEST(Utf8, AppendAndPrefix) {
  std::string s;
  for (char32_t c : {U'a', U'é', U'€', U'😀', char32_t(0xD800), char32_t(0x110000)}) utf8::append(s, c);
  EXPECT_EQ("aé€😀\xEF\xBF\xBD\xEF\xBF\xBD", s);
  EXPECT_EQ("aé", utf8::prefix("aé€", 2));
  EXPECT_EQ("aé€", utf8::prefix("aé€", 9));
  EXPECT_EQ("", utf8::prefix("aé€", 0));
}

}  // namespace
