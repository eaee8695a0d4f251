#include "cli/daemon/term/history.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/tests/daemon/term/term_test_util.h"

namespace term {
namespace {

using test::make;
using test::scrollback;

std::string numbered_lines(int n, int width) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + line.size() % 26);
    out += line + "\r\n";
  }
  return out;
}

TEST(TermHistory, CostsMemoryOnlyForLinesThatExist) {
  Terminal empty = make(200, 50);
  Terminal full = make(200, 50, numbered_lines(10050, 57));
  ASSERT_EQ(full.history_size(), 10000u);
  // 10,050 lines and the empty one the cursor is on: the screen shows the
  // last 49 of them.
  EXPECT_EQ(full.line_text(-1), "line 10000 " + std::string("lmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcde"));
  EXPECT_EQ(full.line_text(-10000).substr(0, 7), "line 1 ");
  const double per_line = static_cast<double>(full.memory_bytes() - empty.memory_bytes()) / 10000;
  // 57 bytes of text, a 2-byte header, no runs and an 8-byte reference (and
  // a spare block).
  EXPECT_LT(per_line, 80);

  // A coloured word every few characters costs more, but stays compact.
  std::string sgr;
  for (int i = 0; i < 10050; ++i) {
    for (int w = 0; w < 8; ++w) sgr += "\x1b[3" + std::to_string(w % 8) + ";1mword\x1b[0m ";
    sgr += "\r\n";
  }
  Terminal coloured = make(200, 50, sgr);
  const double per_sgr_line = static_cast<double>(coloured.memory_bytes() - empty.memory_bytes()) / 10000;
  // 48 bytes of text, 16 runs of 2 bytes, a 3-byte header and the reference.
  EXPECT_LT(per_sgr_line, 100);
}

TEST(TermHistory, LimitIsExactAndCanChange) {
  Terminal t = make(10, 2, numbered_lines(25, 8), 7);
  EXPECT_EQ(t.history_size(), 7u);
  EXPECT_EQ(t.line_text(-7).substr(0, 7), "line 17");
  EXPECT_EQ(t.line_text(-1).substr(0, 7), "line 23");
  Terminal none = make(10, 2, numbered_lines(25, 8), 0);
  EXPECT_EQ(none.history_size(), 0u);
}

// Random cells with every kind of content the scrollback must keep.
Line random_line(std::mt19937& rng, const PenTable& pens, int columns, bool wrapped) {
  Line line;
  line.pens = pens.data();
  line.wrapped = wrapped;
  const char32_t chars[] = {U'a', U'Z', U' ', 0, U'\u00e9', U'\u4e2d', U'\U0001F600', U'\u2500'};
  for (int x = 0; x < columns;) {
    const char32_t cp = chars[rng() % 8];
    const auto pen = static_cast<std::uint32_t>(rng() % pens.size());
    const bool wide = cp == U'\u4e2d' || cp == U'\U0001F600';
    if (wide && x + 1 >= columns) {
      if (wrapped) line.cells.push_back(Cell{cellbit::kLeadSpacer, 0});
      break;
    }
    line.cells.push_back(Cell{cp | (wide ? cellbit::kWide : 0), pen});
    if (wide) line.cells.push_back(Cell{cellbit::kSpacer, pen});
    if (cp && rng() % 5 == 0) {
      Mark m;
      m.col = static_cast<std::uint16_t>(x);
      m.count = static_cast<std::uint8_t>(1 + rng() % 2);
      m.cps[0] = U'\u0301';
      m.cps[1] = U'\uFE0F';
      line.marks.push_back(m);
      line.cells[static_cast<std::size_t>(x)].cp_flags |= cellbit::kMarks;
    }
    x += wide ? 2 : 1;
  }
  while (static_cast<int>(line.cells.size()) < columns) line.cells.push_back(Cell{});
  return line;
}

TEST(TermHistory, LinesComeBackAsTheyWent) {
  PenTable pens;
  pens.intern(Pen{});
  Pen p;
  p.fg = colour::rgb(1, 2, 3);
  p.bg = colour::indexed(200);
  p.ul = colour::named(3);
  p.attrs = attr::kBold | attr::kStrike;
  p.set_underline(Underline::Dotted);
  p.link = 7;
  pens.intern(p);
  p.link = 0;
  p.fg = colour::named(12);
  pens.intern(p);
  Pen ul_only;
  ul_only.ul = colour::indexed(3);
  pens.intern(ul_only);

  std::mt19937 rng(7);
  History h(1000);
  std::vector<Line> pushed;
  for (int i = 0; i < 500; ++i) {
    pushed.push_back(random_line(rng, pens, 1 + static_cast<int>(rng() % 30), rng() % 3 == 0));
    h.push(view_of(pushed.back()));
  }
  Line back;
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    SCOPED_TRACE(i);
    h.decode(i, back);
    const Line& want = pushed[i];
    EXPECT_EQ(back.wrapped, want.wrapped);
    std::size_t end = want.cells.size();
    if (!want.wrapped)
      while (end > 0 && want.blank(want.cells[end - 1])) --end;
    ASSERT_EQ(back.cells.size(), end);
    for (std::size_t x = 0; x < end; ++x) {
      const Cell a = want.cells[x], b = back.cells[x];
      EXPECT_EQ(b.cp_flags & ~cellbit::kCodePoint, a.cp_flags & ~cellbit::kCodePoint) << x;
      if (!a.padding()) {
        EXPECT_EQ(b.cp(), a.cp() ? a.cp() : U' ') << x;
        EXPECT_EQ(back.pen(b), want.pen(a)) << x;
      }
      if (a.has_marks()) {
        ASSERT_NE(back.mark(static_cast<int>(x)), nullptr);
        EXPECT_EQ(back.mark(static_cast<int>(x))->count, want.mark(static_cast<int>(x))->count);
      }
    }
  }
}

// A line of `runs` runs of 4 characters, run k drawn with pens[k % size].
// Its own pen list numbers them from 1 in the order used, as decoded lines
// do, so the same numbers mean other pens from line to line.
Line line_of(const std::vector<Pen>& pens, int first, int runs) {
  Line line;
  line.own_pens.push_back(Pen{});
  for (int k = 0; k < runs; ++k) {
    line.own_pens.push_back(pens[static_cast<std::size_t>(first + k) % pens.size()]);
    for (int c = 0; c < 4; ++c)
      line.cells.push_back(Cell{static_cast<std::uint32_t>('a' + k % 26), static_cast<std::uint32_t>(k + 1)});
  }
  return line;
}

void expect_pens(const History& h, std::size_t i, const std::vector<Pen>& pens, int first, int runs) {
  Line back;
  h.decode(i, back);
  ASSERT_EQ(back.cells.size(), static_cast<std::size_t>(runs) * 4);
  for (int k = 0; k < runs; ++k)
    EXPECT_EQ(back.pen(back.cells[static_cast<std::size_t>(k) * 4 + 3]), pens[static_cast<std::size_t>(first + k) % pens.size()])
        << "line " << i << " run " << k;
}

TEST(TermHistory, PensAreSharedAndTheirTableStaysBounded) {
  std::vector<Pen> theme(8);
  for (std::size_t k = 0; k < theme.size(); ++k) {
    theme[k].fg = colour::rgb(200, static_cast<int>(k) * 20, 40);
    theme[k].attrs = k % 2 ? attr::kItalic : 0;
  }
  History h(2000);
  for (int i = 0; i < 3000; ++i) h.push(view_of(line_of(theme, i, 5)));
  EXPECT_LE(h.pen_count(), theme.size() + 1);
  expect_pens(h, 1999, theme, 2999, 5);

  // Every run a pen never seen before: the table fills up, later pens are
  // written into their lines, and every line still has its own colours.
  std::vector<Pen> storm(30000);
  for (std::size_t k = 0; k < storm.size(); ++k) {
    storm[k].fg = colour::rgb(static_cast<int>(k % 256), static_cast<int>(k / 256 % 256), 9);
    storm[k].bg = colour::indexed(static_cast<int>(k % 7));
  }
  for (int i = 0; i < 3000; ++i) h.push(view_of(line_of(storm, i * 10, 10)));
  EXPECT_LE(h.pen_count(), 4096u);
  for (std::size_t i = 0; i < h.size(); i += 97) expect_pens(h, i, storm, static_cast<int>(i + 1000) * 10, 10);

  // Once the storm has scrolled away, its pens leave the table.
  std::vector<Pen> other(theme);
  for (Pen& p : other) p.bg = colour::named(4);
  for (int i = 0; i < 11000; ++i) h.push(view_of(line_of(other, i, 5)));
  EXPECT_LE(h.pen_count(), 2 * other.size() + 1);
  for (std::size_t i = 0; i < h.size(); i += 97) expect_pens(h, i, other, static_cast<int>(i) + 9000, 5);
}

TEST(TermHistory, ReplacedLinesLeaveNoLastingGarbage) {
  Terminal t = make(80, 5, numbered_lines(3000, 70));
  const std::size_t before = t.memory_bytes();
  // Masking rewrites lines; dead copies are compacted away.
  for (int round = 0; round < 5; ++round)
    for (long y = -static_cast<long>(t.history_size()); y < 0; ++y) t.overwrite(y, {0, 1, 2}, U'\u2022');
  EXPECT_LT(t.memory_bytes(), before + before / 2);
  ASSERT_EQ(t.history_size(), 2996u);
  EXPECT_EQ(t.line_text(-1).substr(0, 16), "\u2022\u2022\u2022e 2995 ");
  EXPECT_EQ(t.line_text(-2996).substr(0, 13), "\u2022\u2022\u2022e 0 ");
}

TEST(TermHistory, DroppingOldLinesFreesTheirBlocks) {
  // A long run through a small limit keeps memory flat.
  Terminal t = make(80, 5, numbered_lines(2000, 70), 1000);
  const std::size_t first = t.memory_bytes();
  t.feed(numbered_lines(20000, 70));
  EXPECT_LT(t.memory_bytes(), first + 128 * 1024);
  EXPECT_EQ(t.history_size(), 1000u);
}

}  // namespace
}  // namespace term
