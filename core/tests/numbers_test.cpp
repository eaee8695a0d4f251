/*
 * Checks that parse_i64 reads a whole string of decimal digits with one optional sign and gives no
 * value for anything else.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseI64, DigitsWithAnOptionalSign) {
  // Both ends of the 64-bit range fit, and one step past either gives no value instead of
  // wrapping. Leading zeros do not mean octal.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"+42", 42},
      {"-007", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"--1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_i64(text), want) << '"' << text << '"';
}

}  // namespace
