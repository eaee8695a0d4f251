/*
 * Feeds byte strings to Terminal and checks what they leave behind: the grid, cursor, pens,
 * scrollback, modes, title and the events sent to a sink. Most tests build a terminal with make
 * and then read it back through the shared helpers, so a failure can come from parsing, from the
 * grid or from reading a line back. Table tests start a new terminal for each row, while the
 * longer tests feed one terminal in steps, or assign a new one to the same variable when the next
 * check needs a clean start. A sink has to be attached before the bytes whose events are checked,
 * because a Collector records just what arrives after attach.
 */
#include "cli/daemon/term/terminal.h"

#include <gtest/gtest.h>

#include "cli/tests/daemon/term/term_test_util.h"

namespace term {
namespace {

using test::cell_at;
using test::make;
using test::pen_at;
using test::screen;
using test::scrollback;
using test::wrapped;

// The expected screen is in the trimmed form that screen() returns, so trailing blanks and empty
// bottom rows cannot be told apart from cells never written.
struct GridCase {
  const char* name;
  int columns, rows;
  std::string input;
  std::string screen;
  // Zero-based, while the positions inside the escape sequences count from one: "\x1b[2;3HX"
  // writes X at (2, 1) and leaves the cursor at (3, 1).
  int x, y;
};

TEST(TermTerminal, SequencesGiveTheScreen) {
  // Some literals are split, as in "ab\x1b" "7", because a hex escape takes in each hex digit that
  // follows and would swallow the 7. The relative moves trace as follows: 3 down and 4 right puts
  // X at (4, 3), 2 up puts Y at (5, 1), and 3 left from column 6 puts Z at (3, 1), with the cursor
  // ending at (4, 1).
  const GridCase cases[] = {
      {"text", 10, 3, "hello", "hello", 5, 0},
      {"CR LF", 10, 3, "ab\r\ncd", "ab\ncd", 2, 1},
      {"LF keeps the column", 10, 3, "ab\ncd", "ab\n  cd", 4, 1},
      {"new-line mode", 10, 3, "\x1b[20hab\ncd", "ab\ncd", 2, 1},
      {"autowrap", 5, 3, "abcdefg", "abcde\nfg", 2, 1},
      {"CR cancels the pending wrap", 5, 3, "abcde\rX", "Xbcde", 1, 0},
      {"without autowrap the last column is overwritten", 5, 3, "\x1b[?7labcdefg", "abcdg", 4, 0},
      {"backspace from the pending wrap", 5, 3, "abcde\bX", "abcXe", 4, 0},
      {"CUP", 10, 3, "\x1b[2;3HX", "\n  X", 3, 1},
      {"CUP clamps", 5, 3, "\x1b[99;99HX", "\n\n    X", 4, 2},
      {"relative moves", 10, 5, "\x1b[3B\x1b[4CX\x1b[2AY\x1b[3DZ", "\n   Z Y\n\n    X", 4, 1},
      {"CHA, VPA, CNL, CPL", 10, 5, "\x1b[5GA\x1b[3dB\x1b[EC\x1b[2FD", "    A\nD\n     B\nC", 1, 1},
      {"erase below", 5, 3, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[J", "aaaaa\nbb", 2, 1},
      {"erase above", 5, 3, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[1J", "\n   bb\nccccc", 2, 1},
      {"erase all", 5, 3, "aaaaa\r\nbb\x1b[2J", "", 2, 1},
      {"erase line right, left, all", 5, 3, "abcde\x1b[3G\x1b[K\r\nabcde\x1b[3G\x1b[1K\r\nabcde\x1b[2K",
       "ab\n   de", 4, 2},
      {"insert and delete characters", 6, 2, "abcdef\r\x1b[2C\x1b[2@\r\nabcdef\r\x1b[C\x1b[2P", "ab  cd\nadef", 1, 1},
      {"erase characters", 6, 1, "abcdef\x1b[3G\x1b[2X", "ab  ef", 2, 0},
      {"insert and delete lines", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2H\x1b[L", "a\n\nb\nc", 0, 1},
      {"delete lines", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2H\x1b[2M", "a\nd", 0, 1},
      {"scroll region", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3H\nx", "a\nc\nx\nd", 1, 2},
      {"reverse index at the top margin", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2H\x1bMx", "a\nx\nb\nd", 1, 1},
      {"scroll up and down", 3, 4, "a\r\nb\r\nc\r\nd\x1b[S", "b\nc\nd", 1, 3},
      {"scroll down", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2T", "\n\na\nb", 1, 3},
      {"tabs", 20, 1, "a\tb\tc", "a       b       c", 17, 0},
      {"tab stops set and cleared", 20, 1, "\x1b[3g\x1b[5G\x1bH\r\tX", "    X", 5, 0},
      {"back tab", 20, 1, "\x1b[15G\x1b[ZX", "        X", 9, 0},
      {"insert mode", 6, 1, "abc\r\x1b[4hX", "Xabc", 1, 0},
      {"repeat", 6, 1, "a\x1b[3b", "aaaa", 4, 0},
      {"DEC graphics", 6, 1, "\x1b(0qxq\x1b(Bq", "\u2500\u2502\u2500q", 4, 0},
      {"shift out to G1", 6, 1, "\x1b)0a\x0eq\x0fq", "a\u2500q", 3, 0},
      {"DECALN", 3, 2, "\x1b#8", "EEE\nEEE", 0, 0},
      {"origin mode", 5, 4, "\x1b[2;3r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", "\nX\nY", 1, 2},
      {"save and restore cursor", 6, 2, "ab\x1b" "7\r\ncd\x1b" "8X", "abX\ncd", 3, 0},
      {"wide characters", 6, 1, "a\u4e2d\u6587b", "a\u4e2d\u6587b", 5, 0},
      {"a wide character at the edge moves on", 4, 2, "abc\u4e2d", "abc\n\u4e2d", 2, 1},
      {"combining marks join their character", 6, 1, "e\u0301a", "e\u0301a", 2, 0},
      {"invalid UTF-8 shows the replacement", 6, 1, "a\xffz", "a\ufffdz", 3, 0},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case keeps modes, margins and tab stops set by one input from
    // reaching the next.
    Terminal t = make(c.columns, c.rows, c.input);
    EXPECT_EQ(screen(t), c.screen);
    // After a character in the last column x stays on that column, so "CUP clamps" expects 4 and
    // not 5 on a 5-column screen.
    EXPECT_EQ(t.cursor().x, c.x);
    EXPECT_EQ(t.cursor().y, c.y);
  }
}

TEST(TermTerminal, WrapPendingEdgeCases) {
  // The cursor waits on the last column after filling it.
  Terminal t = make(5, 3, "abcde");
  EXPECT_EQ(t.cursor(), (Cursor{4, 0, true}));
  // The flag belongs to the row that continues, and is set when the next character really wraps,
  // not when the row becomes full.
  EXPECT_FALSE(wrapped(t, 0));
  // Any cursor move cancels it.
  t.feed("\x1b[C");
  EXPECT_FALSE(t.cursor().wrap_pending);
  // The wrap happens only when the next character comes.
  t = make(5, 3, "abcde");
  t.feed("f");
  EXPECT_TRUE(wrapped(t, 0));
  EXPECT_EQ(t.cursor(), (Cursor{1, 1, false}));
  // A wide character ending on the last column also waits.
  t = make(5, 3, "abc\u4e2d");
  EXPECT_EQ(t.cursor(), (Cursor{4, 0, true}));
  // A zero-width character while waiting joins the last cell.
  t.feed("\u0301");
  EXPECT_EQ(t.line_text(0), "abc\u4e2d\u0301");
  // At the bottom of the screen, wrapping scrolls; the wrapped row goes to
  // the scrollback with its flag.
  t = make(3, 2, "abcdefgh");
  EXPECT_EQ(screen(t), "def\ngh");
  EXPECT_EQ(scrollback(t), "abc");
  EXPECT_TRUE(wrapped(t, -1));
  // Eight characters on three columns make abc, def and gh. Writing g scrolls abc out to line -1,
  // and def still continues into gh, so both carry the flag and the last row does not.
  EXPECT_TRUE(wrapped(t, 0));
  EXPECT_FALSE(wrapped(t, 1));
  // Below a scroll region the bottom row cannot wrap anywhere: it is
  // overwritten from its start and does not continue.
  t = make(3, 3, "\x1b[1;2r\x1b[3;1Habcde");
  // The region covers the top two rows and the cursor is below it. After abc fills the row, d and
  // e land on columns 0 and 1, leaving the old c: "dec".
  EXPECT_EQ(t.line_text(2), "dec");
  EXPECT_FALSE(wrapped(t, 2));
  // Erasing to the end of a wrapped row ends its continuation.
  t = make(3, 3, "abcdef\x1b[1;2H\x1b[K");
  EXPECT_FALSE(wrapped(t, 0));
}

TEST(TermTerminal, WideCharactersStayWhole) {
  // Overwriting either half blanks the other.
  Terminal t = make(6, 1, "\u4e2d\u6587\r\x1b[Cx\x1b[3Gy");
  // The two characters fill columns 0-1 and 2-3. x hits the second half of the first one and y the
  // first half of the second one, so columns 0 and 3 must turn into plain blanks.
  EXPECT_EQ(t.line_text(0), " xy");
  EXPECT_FALSE(cell_at(t, 0, 0).wide());
  EXPECT_FALSE(cell_at(t, 3, 0).spacer());
  // A wide character pushed off the edge leaves padding behind.
  t = make(4, 2, "abc\u4e2d");
  // One free column is too narrow for a wide character, so column 3 gets a lead spacer and the
  // character starts the next row. The marker tells this padding from a space the program wrote.
  EXPECT_TRUE(cell_at(t, 3, 0).lead_spacer());
  EXPECT_TRUE(wrapped(t, 0));
  // Deleting a wide character's first half clears the rest of it.
  t = make(6, 1, "a\u4e2db\r\x1b[C\x1b[P");
  // Deleting one cell moves the orphaned second half to column 1, where it must become a blank: "a
  // b".
  EXPECT_EQ(t.line_text(0), "a b");
  // Inserting that pushes a wide character over the edge drops it whole.
  t = make(4, 1, "ab\u4e2d\r\x1b[@");
  // The insert moves the first half to column 3 and its second half past the edge, so column 3 is
  // blanked rather than left holding half a character.
  EXPECT_EQ(t.line_text(0), " ab");
  EXPECT_FALSE(cell_at(t, 3, 0).wide());
}

// sgr holds just the parameters; the test adds the "\x1b[" before and the "m" after them.
struct PenCase {
  const char* sgr;
  Pen pen;
};

// Builds an expected pen, with 0 standing for the default colour. The underline is set after attrs
// is assigned, so that the assignment cannot overwrite what set_underline stores. The link keeps
// its default.
Pen make_pen(Colour fg, Colour bg, Colour ul, std::uint16_t attrs, Underline u = Underline::None) {
  Pen p;
  p.fg = fg, p.bg = bg, p.ul = ul, p.attrs = attrs;
  if (u != Underline::None) p.set_underline(u);
  return p;
}

TEST(TermTerminal, SgrGivesPens) {
  using namespace colour;
  // Colons bind sub-parameters and semicolons separate attributes: "4:3" is one curly underline,
  // while "4;3" is a single underline plus italic. Palette colours keep how they were chosen, so
  // 31 gives named(1) but 38;5;1 gives indexed(1). The colon form of true colour is accepted with
  // or without the empty colour space field. An incomplete "38;5" changes nothing, and in "5;53;1"
  // the unsupported 5 and 53 are skipped without losing the bold after them.
  const PenCase cases[] = {
      {"1;2;3", make_pen(0, 0, 0, attr::kBold | attr::kDim | attr::kItalic)},
      {"7;8;9", make_pen(0, 0, 0, attr::kInverse | attr::kHidden | attr::kStrike)},
      {"1;22", make_pen(0, 0, 0, 0)},
      {"31;42", make_pen(named(1), named(2), 0, 0)},
      {"91;102", make_pen(named(9), named(10), 0, 0)},
      {"38;5;1", make_pen(indexed(1), 0, 0, 0)},
      {"38:5:196", make_pen(indexed(196), 0, 0, 0)},
      {"48;2;1;2;3", make_pen(0, rgb(1, 2, 3), 0, 0)},
      {"48:2::1:2:3", make_pen(0, rgb(1, 2, 3), 0, 0)},
      {"48:2:1:2:3", make_pen(0, rgb(1, 2, 3), 0, 0)},
      {"4", make_pen(0, 0, 0, 0, Underline::Single)},
      {"4:3", make_pen(0, 0, 0, 0, Underline::Curly)},
      {"4;3", make_pen(0, 0, 0, attr::kItalic, Underline::Single)},
      {"21", make_pen(0, 0, 0, 0, Underline::Double)},
      {"4:5;58;5;9", make_pen(0, 0, indexed(9), 0, Underline::Dashed)},
      {"58:2::9:8:7;4:0", make_pen(0, 0, rgb(9, 8, 7), 0)},
      {"31;39;41;49;58;5;1;59", make_pen(0, 0, 0, 0)},
      {"1;31;0;32", make_pen(named(2), 0, 0, 0)},
      {"38;5", make_pen(0, 0, 0, 0)},
      {"5;53;1", make_pen(0, 0, 0, attr::kBold)},
  };
  for (const PenCase& c : cases) {
    SCOPED_TRACE(c.sgr);
    Terminal t = make(4, 1, std::string("\x1b[") + c.sgr + "mx");
    EXPECT_EQ(t.current_pen(), c.pen);
    // The cell is checked as well as the current pen, since the pen could be parsed correctly and
    // still be stored wrongly with the character.
    EXPECT_EQ(pen_at(t, 0, 0), c.pen);
  }
}

TEST(TermTerminal, ErasingKeepsTheBackgroundOnly) {
  Terminal t = make(4, 2, "\x1b[1;31;44mab\x1b[K");
  EXPECT_EQ(pen_at(t, 3, 0), make_pen(0, colour::named(4), 0, 0));
  // The row autowrap scrolls in stays default.
  t = make(2, 1, "\x1b[44mabc");
  // On a 2 by 1 screen, c wraps and scrolls ab away. Column 1 of the new row was never written, so
  // it must not take the blue background.
  EXPECT_EQ(pen_at(t, 1, 0), Pen{});
}

TEST(TermTerminal, ScrollbackKeepsWhatScrollsOffTheTop) {
  Terminal t = make(4, 2, "1\r\n2\r\n3\r\n4", 2);
  EXPECT_EQ(scrollback(t), "1\n2");
  t.feed("\r\n5");
  EXPECT_EQ(scrollback(t), "2\n3");  // the limit is exact
  // A region that is not the whole screen scrolls without keeping lines.
  t = make(4, 3, "1\r\n2\r\n3\x1b[1;2r\x1b[2H\n\n");
  // The region starts at the top row, yet its lines are still dropped, because it leaves out the
  // bottom row.
  EXPECT_EQ(t.history_size(), 0u);
  // Nor does the alternate screen.
  t = make(4, 2, "\x1b[?1049h1\r\n2\r\n3\r\n");
  EXPECT_EQ(t.history_size(), 0u);
  // ED 3 clears it.
  t = make(4, 2, "1\r\n2\r\n3\x1b[3J");
  EXPECT_EQ(t.history_size(), 0u);
  // Attributes and marks survive the trip.
  t = make(6, 1, "\x1b[1;38;2;1;2;3ma\x1b[0;4:3;58;5;7me\u0301\x1b[0m \u4e2d\r\n");
  // With a single row, the line feed moves the line straight to the scrollback. The combining mark
  // takes no cell of its own, so the wide character sits in cells 3 and 4.
  Line line;
  t.read_line(-1, line);
  EXPECT_EQ(t.line_text(-1), "ae\u0301 \u4e2d");
  EXPECT_EQ(line.pen(line.cells[0]), make_pen(colour::rgb(1, 2, 3), 0, 0, attr::kBold));
  EXPECT_EQ(line.pen(line.cells[1]), make_pen(0, 0, colour::indexed(7), 0, Underline::Curly));
  EXPECT_TRUE(line.cells[3].wide());
  EXPECT_TRUE(line.cells[4].spacer());
}

TEST(TermTerminal, AlternateScreen) {
  Terminal t = make(6, 3, "main\x1b[2;3H\x1b[31m");
  t.feed("\x1b[?1049h");
  EXPECT_TRUE(t.alternate_screen());
  EXPECT_EQ(screen(t), "");
  t.feed("\x1b[Halt\x1b[0m");
  EXPECT_EQ(screen(t), "alt");
  t.feed("\x1b[?1049l");
  EXPECT_FALSE(t.alternate_screen());
  EXPECT_EQ(screen(t), "main");
  // 1049 restores the cursor and pen saved on entry, although the alternate screen moved the
  // cursor and reset the pen.
  EXPECT_EQ(t.cursor(), (Cursor{2, 1, false}));
  EXPECT_EQ(t.current_pen().fg, colour::named(1));
  // Entering again starts from a clear screen.
  t.feed("\x1b[?1049h");
  EXPECT_EQ(screen(t), "");
  // 47 switches without clearing or saving.
  t = make(6, 3, "main\x1b[?47hx\x1b[?47l\x1b[?47h");
  // The cursor is shared across the switch, so x lands in column 4, where "main" left it, and is
  // still there on the second entry.
  EXPECT_EQ(screen(t), "    x");
}

TEST(TermTerminal, Hyperlinks) {
  Terminal t = make(10, 1, "\x1b]8;id=a;http://x\x1b\\ab\x1b]8;;\x1b\\c\x1b]8;;http://y\x07" "d\x1b]8;;http://y\x07" "e");
  const Pen a = pen_at(t, 0, 0);
  // Index 0 means no link; a sequence with an empty address goes back to it.
  ASSERT_NE(a.link, 0u);
  EXPECT_EQ(t.link(a.link), (Link{"a", "http://x"}));
  EXPECT_EQ(pen_at(t, 1, 0).link, a.link);
  EXPECT_EQ(pen_at(t, 2, 0).link, 0u);
  // Links without an id get one each, even to the same address.
  const Link& d = t.link(pen_at(t, 3, 0).link);
  const Link& e = t.link(pen_at(t, 4, 0).link);
  EXPECT_EQ(d.uri, "http://y");
  EXPECT_NE(d.id, e.id);
  // SGR 0 keeps the link; an over-long address gives none.
  t = make(10, 1, "\x1b]8;;http://x\x07\x1b[0ma\x1b]8;;" + std::string(3000, 'u') + "\x07" "b");
  EXPECT_NE(pen_at(t, 0, 0).link, 0u);
  EXPECT_EQ(pen_at(t, 1, 0).link, 0u);
}

TEST(TermTerminal, ManyPensAndLinksAreCollected) {
  // A rainbow of true colours and a new link per character must not grow
  // the tables for good.
  Terminal t = make(20, 5);
  std::string bytes;
  // Each of the 50000 pens is distinct, since i % 256 and i / 256 together identify i below 65536.
  // The text fills 2500 rows, of which 2495 scroll off, fewer than make's default limit of 10000
  // lines.
  for (int i = 0; i < 50000; ++i) {
    bytes += "\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256 % 256) + ";7m";
    bytes += "\x1b]8;;http://e/" + std::to_string(i) + "\x07x";
  }
  t.feed(bytes);
  EXPECT_LT(t.memory_bytes(), 4u * 1024 * 1024);
  // What is on screen is intact.
  ASSERT_EQ(t.cursor(), (Cursor{19, 4, true}));
  const Pen last = pen_at(t, 19, 4);
  EXPECT_EQ(last.fg, colour::rgb(49999 % 256, 49999 / 256 % 256, 7));
  EXPECT_EQ(t.link(last.link).uri, "http://e/49999");
  Line line;
  t.read_line(-1, line);
  // The screen holds the last 100 characters, 49900 to 49999, so the newest scrollback line ends
  // with number 49899. Its link must still resolve after the tables were collected.
  EXPECT_EQ(t.link(line.pen(line.cells[19]).link).uri, "http://e/" + std::to_string(50000 - 100 - 1));
}

TEST(TermTerminal, SynchronizedUpdate) {
  // Built directly because make has no parameter for the timeout.
  Terminal t({.columns = 4, .rows = 1, .sync_timeout = std::chrono::milliseconds(150)});
  test::Collector events;
  events.attach(t);
  // Taken before the feed, so the deadline can be no earlier than this plus the timeout.
  const auto before = std::chrono::steady_clock::now();
  t.feed("\x1b[?2026hab");
  EXPECT_TRUE(t.synchronized_update());
  EXPECT_EQ(screen(t), "ab");  // bytes reach the grid at once
  ASSERT_TRUE(t.sync_deadline());
  EXPECT_GE(*t.sync_deadline(), before + std::chrono::milliseconds(150));
  t.feed("\x1b[?2026$p");
  EXPECT_EQ(events.events.back().text, "\x1b[?2026;1$y");
  // Setting it again does not move the deadline.
  const auto deadline = *t.sync_deadline();
  t.feed("\x1b[?2026h");
  EXPECT_EQ(*t.sync_deadline(), deadline);
  // The caller passes the time in, so the test needs no sleep. The deadline itself counts as due;
  // one millisecond earlier does not.
  EXPECT_FALSE(t.end_synchronized_update_if_due(deadline - std::chrono::milliseconds(1)));
  EXPECT_TRUE(t.end_synchronized_update_if_due(deadline));
  EXPECT_FALSE(t.synchronized_update());
  t.feed("\x1b[?2026h\x1b[?2026l");
  EXPECT_FALSE(t.synchronized_update());
  EXPECT_FALSE(t.sync_deadline());
}

TEST(TermTerminal, RepliesToThePrograms) {
  struct Case {
    const char* input;
    std::string reply;
  };
  // Cursor reports count from one and follow origin mode: with the region 2 to 4, row 2 of the
  // region is screen row 3 but is reported as 2. In mode reports 1 means set and 0 not recognised.
  // In the replies to "$q" requests it is 1 that marks a valid request and 0 an invalid one.
  const Case cases[] = {
      {"\x1b[c", "\x1b[?6c"},
      {"\x1b[>c", "\x1b[>0;10;1c"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
      {"\x1b[2;4r\x1b[?6h\x1b[2;1H\x1b[6n", "\x1b[2;1R"},
      {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"\x1b[?9999$p", "\x1b[?9999;0$y"},
      {"\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
      {"\x1b[1;31m\x1bP$qm\x1b\\", "\x1bP1$r0;1;31m\x1b\\"},
      {"\x1b[2;3r\x1bP$qr\x1b\\", "\x1bP1$r2;3r\x1b\\"},
      {"\x1b[6 q\x1bP$q q\x1b\\", "\x1bP1$r6 q\x1b\\"},
      {"\x1bP$qx\x1b\\", "\x1bP0$r\x1b\\"},
      {"\x1b[>q", "\x1bP>|voro\x1b\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Terminal t = make(10, 5);
    test::Collector events;
    events.attach(t);
    t.feed(c.input);
    // Exactly one event, so the setup sequences in front of a request must stay silent.
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].kind, EventKind::Reply);
    EXPECT_EQ(events.events[0].text, c.reply);
  }
}

TEST(TermTerminal, EventsAndRequests) {
  Terminal t = make(10, 5);
  test::Collector ev;
  ev.attach(t);
  t.feed("\x07\x1b]0;one\x07\x1b]2;two\x1b\\\x1b[22t\x1b]2;three\x07\x1b[23t");
  // Bell, one, two, three and the popped two: saving the title with 22 sends no event, but
  // restoring it with 23 does.
  ASSERT_EQ(ev.events.size(), 5u);
  EXPECT_EQ(ev.events[0].kind, EventKind::Bell);
  EXPECT_EQ(ev.events[1], (Event{EventKind::Title, "one"}));
  EXPECT_EQ(ev.events[2], (Event{EventKind::Title, "two"}));
  EXPECT_EQ(ev.events[4], (Event{EventKind::Title, "two"}));  // popped
  EXPECT_EQ(t.title(), "two");
  ev.events.clear();

  t.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;p;?\x07\x1b]4;1;?\x1b\\\x1b]11;?\x07\x1b[14t\x1b[?12h\x1b[?1000h");
  ASSERT_EQ(ev.events.size(), 7u);
  EXPECT_EQ(ev.events[0], (Event{EventKind::ClipboardStore, "hello", 'c'}));
  EXPECT_EQ(ev.events[1], (Event{EventKind::ClipboardLoad, "", 'p'}));
  // The event keeps the terminator of the request, so that colour_reply can end its answer the
  // same way: ST here, BEL for the next one.
  EXPECT_EQ(ev.events[2], (Event{EventKind::ColourRequest, "", 1, Terminator::St}));
  EXPECT_EQ(ev.events[3], (Event{EventKind::ColourRequest, "", 257, Terminator::Bel}));
  EXPECT_EQ(ev.events[4].kind, EventKind::SizeRequest);
  // Height comes first: 5 rows of 17 make 85, and 10 columns of 8 make 80.
  EXPECT_EQ(size_reply(ev.events[4], 10, 5, 8, 17), "\x1b[4;85;80t");
  EXPECT_EQ(ev.events[5].kind, EventKind::CursorBlinking);
  EXPECT_EQ(ev.events[6].kind, EventKind::MouseCursor);
  // Each 8-bit component is doubled to 16 bits, so 16, which is hex 10, becomes 1010.
  EXPECT_EQ(colour_reply(ev.events[2], Rgb{255, 0, 16}), "\x1b]4;1;rgb:ffff/0000/1010\x1b\\");
  // Index 257 is turned back into the number 11 of the request, without a palette index.
  EXPECT_EQ(colour_reply(ev.events[3], Rgb{1, 2, 3}), "\x1b]11;rgb:0101/0202/0303\x07");
  ev.events.clear();

  // A full reset drops the title.
  t.feed("\x1b" "c");
  ASSERT_EQ(ev.events.size(), 1u);
  EXPECT_EQ(ev.events[0].kind, EventKind::TitleReset);
  EXPECT_FALSE(t.title());
}

TEST(TermTerminal, ModesAndCursorStyle) {
  Terminal t = make(10, 5,
                    "\x1b[?1h\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[?1004h\x1b[?2004h\x1b[?1007l\x1b[?1042l\x1b=\x1b[3 q");
  const Modes& m = t.modes();
  EXPECT_TRUE(m.app_cursor_keys);
  EXPECT_FALSE(m.cursor_visible);
  EXPECT_EQ(m.mouse, MouseTracking::Drag);
  EXPECT_EQ(m.mouse_encoding, MouseEncoding::Sgr);
  EXPECT_TRUE(m.focus_events);
  EXPECT_TRUE(m.bracketed_paste);
  EXPECT_FALSE(m.alternate_scroll);
  EXPECT_FALSE(m.urgency_hints);
  EXPECT_TRUE(m.app_keypad);
  EXPECT_EQ(t.cursor_style(), (CursorStyle{CursorShape::Underline, true}));
  // Mouse modes exclude each other.
  t.feed("\x1b[?1003h");
  EXPECT_EQ(t.modes().mouse, MouseTracking::Motion);
  // Resetting 1000 switches tracking off even though 1003 was the mode last set.
  t.feed("\x1b[?1000l");
  EXPECT_EQ(t.modes().mouse, MouseTracking::Off);
  // A soft reset restores the basics.
  t.feed("\x1b[!p");
  EXPECT_TRUE(t.modes().cursor_visible);
  EXPECT_FALSE(t.modes().app_cursor_keys);
}

TEST(TermTerminal, PaletteChanges) {
  Terminal t = make(10, 5, "\x1b]4;1;rgb:ff/00/00;2;#00ff00\x07\x1b]10;rgb:ffff/8080/0\x07\x1b]4;3;bogus\x07");
  EXPECT_EQ(t.colour_override(1), (Rgb{255, 0, 0}));
  EXPECT_EQ(t.colour_override(2), (Rgb{0, 255, 0}));
  // Index 256 is the default foreground, set by sequence 10. Components may have different lengths
  // and are scaled to 8 bits: ffff gives 255, 8080 gives 128 and 0 gives 0.
  EXPECT_EQ(t.colour_override(256), (Rgb{255, 128, 0}));
  EXPECT_FALSE(t.colour_override(3));
  t.feed("\x1b]104;1\x07\x1b]110\x07");
  EXPECT_FALSE(t.colour_override(1));
  // 104 with an index drops just that entry; without one, as below, it drops the remaining
  // override too.
  EXPECT_TRUE(t.colour_override(2));
  EXPECT_FALSE(t.colour_override(256));
  t.feed("\x1b]104\x07");
  EXPECT_FALSE(t.colour_override(2));
}

TEST(TermTerminal, OverwriteMasksCellsInPlace) {
  Terminal t = make(8, 1, "\x1b[31mab\u4e2dcd\r\n\x1b[0mxy");
  t.overwrite(-1, {1, 2}, U'\u2022');
  // Cell 2 is the first half of the wide character, so its second half in cell 3 is masked as
  // well. That gives three bullets for two listed cells and keeps c and d in their columns.
  EXPECT_EQ(t.line_text(-1), "a\u2022\u2022\u2022cd");
  Line line;
  t.read_line(-1, line);
  EXPECT_EQ(line.pen(line.cells[2]).fg, colour::named(1));
  t.overwrite(0, {0}, U'*');
  EXPECT_EQ(t.line_text(0), "*y");
}

TEST(TermTerminal, SizesAreClamped) {
  Terminal t = make(0, 0);
  EXPECT_EQ(t.columns(), 2);
  EXPECT_EQ(t.rows(), 1);
  t.resize(1'000'000, 1'000'000);
  EXPECT_EQ(t.columns(), Terminal::kMaxColumns);
  EXPECT_EQ(t.rows(), Terminal::kMaxRows);
}

}  // namespace
}  // namespace term
