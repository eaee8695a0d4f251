#include <gtest/gtest.h>

#include "cli/daemon/term/terminal.h"
#include "cli/tests/daemon/term/term_test_util.h"

namespace term {
namespace {

using test::make;
using test::screen;
using test::scrollback;
using test::wrapped;

TEST(TermResize, NarrowingSplitsAndWideningJoins) {
  Terminal t = make(10, 4, "abcdefghij\r\nxy");
  t.resize(4, 4);
  EXPECT_EQ(screen(t), "abcd\nefgh\nij\nxy");
  EXPECT_TRUE(wrapped(t, 0));
  EXPECT_TRUE(wrapped(t, 1));
  EXPECT_FALSE(wrapped(t, 2));
  EXPECT_EQ(t.cursor(), (Cursor{2, 3, false}));
  t.resize(10, 4);
  EXPECT_EQ(screen(t), "abcdefghij\nxy");
  EXPECT_EQ(t.cursor(), (Cursor{2, 1, false}));
}

TEST(TermResize, CursorKeepsItsPlaceInItsText) {
  // The cursor sits in the middle of a long line.
  Terminal t = make(8, 3, "abcdefghijkl\x1b[1;6H");
  t.resize(4, 3);
  EXPECT_EQ(screen(t), "abcd\nefgh\nijkl");
  EXPECT_EQ(t.cursor(), (Cursor{1, 1, false}));  // still on "f"
  // Past the end of the text it stays past the end.
  t = make(10, 3, "$ \x1b[1;3H");
  t.resize(6, 3);
  EXPECT_EQ(t.cursor(), (Cursor{2, 0, false}));
}

TEST(TermResize, WideCharactersMoveWhole) {
  Terminal t = make(6, 3, "ab\u4e2d\u6587");
  t.resize(3, 3);
  EXPECT_EQ(screen(t), "ab\n\u4e2d\n\u6587");
  EXPECT_TRUE(test::cell_at(t, 2, 0).lead_spacer());
  t.resize(6, 3);
  EXPECT_EQ(screen(t), "ab\u4e2d\u6587");
}

TEST(TermResize, ScrollbackReflowsToo) {
  Terminal t = make(6, 2, "abcdefghi\r\n12\r\nxyz\r\n");
  ASSERT_EQ(scrollback(t), "abcdef\nghi\n12");
  t.resize(12, 2);
  EXPECT_EQ(scrollback(t), "abcdefghi\n12");
  EXPECT_EQ(screen(t), "xyz");
  t.resize(3, 2);
  EXPECT_EQ(scrollback(t), "abc\ndef\nghi\n12");
  EXPECT_EQ(screen(t), "xyz");
  EXPECT_TRUE(wrapped(t, -4));
  EXPECT_FALSE(wrapped(t, -2));
}

TEST(TermResize, HeightChanges) {
  // Fewer rows: blank rows below the cursor go first.
  Terminal t = make(5, 5, "a\r\nb");
  t.resize(5, 2);
  EXPECT_EQ(screen(t), "a\nb");
  EXPECT_EQ(t.history_size(), 0u);
  // Then rows go into the scrollback, keeping the cursor's row.
  t = make(5, 4, "a\r\nb\r\nc\r\nd");
  t.resize(5, 2);
  EXPECT_EQ(screen(t), "c\nd");
  EXPECT_EQ(scrollback(t), "a\nb");
  EXPECT_EQ(t.cursor(), (Cursor{1, 1, false}));
  // More rows pull them back when the text reached the bottom.
  t.resize(5, 4);
  EXPECT_EQ(screen(t), "a\nb\nc\nd");
  EXPECT_EQ(t.history_size(), 0u);
  EXPECT_EQ(t.cursor(), (Cursor{1, 3, false}));
}

TEST(TermResize, AlternateScreenIsCutNotReflowed) {
  Terminal t = make(6, 3, "primary text\x1b[?1049habcdef\r\nxy");
  t.resize(3, 2);
  EXPECT_EQ(screen(t), "abc\nxy");
  t.resize(8, 3);
  EXPECT_EQ(screen(t), "abc\nxy");
  t.feed("\x1b[?1049l");
  EXPECT_EQ(screen(t), "primary\ntext");
}

TEST(TermResize, ScrollRegionAndSavedCursorAreKeptInside) {
  Terminal t = make(10, 10, "\x1b[2;8r\x1b[9;9H\x1b" "7");
  t.resize(5, 4);
  t.feed("\x1b" "8X");
  EXPECT_LT(t.cursor().y, 4);
  EXPECT_LE(t.cursor().x, 4);
  // The region is the whole screen again: a line feed at the bottom scrolls it.
  t = make(10, 10, "\x1b[2;8r");
  t.resize(10, 3);
  t.feed("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(screen(t), "b\nc\nd");
}

}  // namespace
}  // namespace term
