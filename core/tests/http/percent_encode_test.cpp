/*
 * Checks over a table that percent encoding works byte by byte with capital hex digits, so "é"
 * becomes two escapes.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/http/percent_encode.h"

namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The last input needs its explicit length of 2, or the string would end at its zero byte.
  const Case cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"{\"label\":[\"x=y/z\"]}", "%7B%22label%22%3A%5B%22x%3Dy%2Fz%22%5D%7D"},
      {"é", "%C3%A9"},
      {std::string_view("\0\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(http_query::percent_encode(c.in), c.out);
  }
}

}  // namespace
