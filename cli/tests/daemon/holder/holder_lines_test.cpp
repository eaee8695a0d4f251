/*
 * Feeds raw terminal bytes to a line filter and compares the text lines it hands back with what a
 * person would have read on the screen. Each table case gets a filter of its own, because a filter
 * carries its unfinished line and its place inside an escape sequence from one call to the next.
 */
#include "cli/daemon/holder/holder_lines.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

TEST(LineFilter, KeepsTheTextPeopleSaw) {
  struct Case {
    const char* name;
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"carriage return overwrites", "abc\rxy\n", {"xy"}},
      {"backspace", "ab\bc\n", {"ac"}},
      {"tab is a space", "a\tb\n", {"a b"}},
      {"colours", "\x1b[1;31mred\x1b[0m\n", {"red"}},
      {"cursor moves", "\x1b[2J\x1b[10;5Hhi\n", {"hi"}},
      {"title ended by bell", "\x1b]0;title\x07text\n", {"text"}},
      {"title ended by ST", "\x1b]0;title\x1b\\text\n", {"text"}},
      {"charset choice", "\x1b(Bplain\n", {"plain"}},
      {"device control string", "\x1bPq#0;1\x1b\\after\n", {"after"}},
      {"blank line dropped", "   \n", {}},
      {"leading blanks kept", "  x  \n", {"  x"}},
      {"other controls ignored", "a\x01\x7f" "b\n", {"ab"}},
      {"invalid UTF-8 replaced", "a\xff" "b\n", {"a\xEF\xBF\xBD" "b"}},
      {"two lines", "one\ntwo\n", {"one", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holder::LineFilter filter;
    EXPECT_EQ(filter.feed(c.input), c.lines);
  }
}

// The colour sequence is split after its bracket: the filter must remember this, swallow 31m in
// the next chunk and join "ial" to "part".
TEST(LineFilter, CarriesStateAcrossChunks) {
  holder::LineFilter filter;
  EXPECT_EQ(filter.feed("par"), Lines{});
  EXPECT_EQ(filter.feed("t\x1b["), Lines{});
  EXPECT_EQ(filter.feed("31mial\nrest"), Lines{"partial"});
  EXPECT_EQ(filter.finish(), "rest");
  EXPECT_EQ(filter.finish(), std::nullopt);
}

// 5000 bytes without a newline give one line of 4096 at once; the newline then releases the other
// 5000 - 4096 = 904.
TEST(LineFilter, CutsLongLinesAt4096Bytes) {
  holder::LineFilter filter;
  Lines first = filter.feed(std::string(5000, 'x'));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].size(), 4096u);
  Lines rest = filter.feed("\n");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].size(), 904u);
}

}  // namespace
