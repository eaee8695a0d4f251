/*
 * Checks the bytes a terminal's snapshot is made of and the functions that read text or colours
 * from the screen. The main rule is a round trip: a snapshot fed to a fresh terminal of the same
 * size must give the same canonical form. Fixed cases give exact bytes, and a seeded generator of
 * random input tests the rule over many screens. The generator also serves to check that a copy
 * stays independent of its terminal and that cutting the input into pieces changes nothing.
 */
#include "cli/daemon/term/snapshot.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/daemon/term/palette.h"
#include "cli/tests/daemon/term/term_test_util.h"

namespace term {
namespace {

using test::canonical;
using test::make;

// Bytes as C escapes, for failure messages.
std::string escaped(std::string_view bytes) {
  std::string out;
  // The unsigned type matters: as a negative char, a byte such as 0xC3 would print with more than
  // two digits. The backslash is escaped too, so a real one cannot be taken for the start of an
  // escape.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

TEST(TermSnapshot, WritesTheDocumentedBytes) {
  struct Case {
    const char* name;
    int columns, rows;
    std::string input;
    std::string snapshot;
  };
  // In these cases the palette comes first, then the text, the cursor position, and last whatever
  // pen and modes are in force. When the cursor waits to wrap, moving it there is not enough, so
  // the last character is written again: "abcdef" at width 3 ends with a move to row 2, column 3
  // and another f.
  const Case cases[] = {
      {"red text then an empty line", 10, 2, "\x1b[31mabc\x1b[0m\r\n", "\x1b[0;31mabc\x1b[0m\r\n\x1b[2;1H"},
      {"a line that fills the width wraps without CR LF", 3, 2, "abcdef", "abcdef\x1b[2;3Hf"},
      {"empty", 4, 2, "", "\r\n\x1b[1;1H"},
      {"palette first", 4, 1, "\x1b]4;1;rgb:ff/00/00\x07\x1b]11;#102030\x07",
       "\x1b]4;1;rgb:ff/00/00\x07\x1b]11;rgb:10/20/30\x07\x1b[1;1H"},
      {"alternate screen", 4, 2, "old\r\nold\r\nold\x1b[?1049h\x1b[Hnew",
       "\x1b[?1049h\x1b[Hnew\r\n\x1b[1;4H"},
      {"attributes", 10, 1, "\x1b[1;2;3;4:3;7;8;9;38;5;100;48;2;1;2;3;58;2;4;5;6mx\x1b[0;95;104;21my",
       "\x1b[0;1;2;3;4:3;7;8;9;38;5;100;48;2;1;2;3;58;2;4;5;6mx\x1b[0;4:2;95;104my\x1b[0m\x1b[1;3H"
       "\x1b[0;4:2;95;104m"},
      {"hyperlink", 10, 1, "\x1b]8;id=k;http://a\x1b\\ab\x1b]8;;\x1b\\c",
       "\x1b]8;id=k;http://a\x1b\\ab\x1b]8;;\x1b\\c\x1b[1;4H"},
      {"modes and cursor style", 4, 1,
       "\x1b[?25l\x1b[?1h\x1b[?7l\x1b[?1002h\x1b[?1004h\x1b[?1006h\x1b[?1007l\x1b[?1042l\x1b[?2004h\x1b[4h\x1b[20h"
       "\x1b=\x1b[5 q",
       "\x1b[1;1H\x1b[?25l\x1b[?1h\x1b[?7l\x1b[?1002h\x1b[?1004h\x1b[?1006h\x1b[?1007l\x1b[?1042l\x1b[?2004h\x1b[4h"
       "\x1b[20h\x1b=\x1b[5 q"},
      {"steady block writes nothing", 4, 1, "\x1b[2 q", "\x1b[1;1H"},
      {"wrap pending on a wide character", 4, 1, "ab\u4e2d", "ab\u4e2d\x1b[1;3H\u4e2d"},
      {"combining marks follow their character", 4, 1, "e\u0301", "e\u0301\x1b[1;2H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t = make(c.columns, c.rows, c.input);
    EXPECT_EQ(escaped(terminal_snapshot(t)), escaped(c.snapshot));
  }
}

TEST(TermSnapshot, AnEmptyLineAfterAWrappedOneKeepsACell) {
  // "abc" wraps into a line that was then erased: the rebuild must still
  // wrap into it, so it writes one blank cell.
  Terminal t = make(3, 3, "abcd\x1b[2;1H\x1b[1K\x1b[3;1H");
  // Guards the case itself: if the erase had cleared the wrap mark, the rest would not test a
  // wrapped line.
  ASSERT_TRUE(test::wrapped(t, 0));
  const std::string snap = terminal_snapshot(t);
  EXPECT_EQ(escaped(snap), escaped("abc \r\n\x1b[3;1H"));
  Terminal fresh = make(3, 3, snap);
  EXPECT_EQ(canonical(fresh), canonical(t));
}

TEST(TermSnapshot, ScreenLines) {
  // Wrapped rows are joined and blanks at the end of a line dropped: "abcdefg" takes two rows of 5
  // columns but comes back as one line, and "ab  " comes back as "ab".
  Terminal t = make(5, 5, "ab  \r\nabcdefg\r\n\x1b[1;33mc\u4e2d\x1b[0m");
  EXPECT_EQ(screen_lines(t, false), "ab\nabcdefg\nc\u4e2d\n");
  // Trailing empty lines become one line feed; an empty screen gives one.
  EXPECT_EQ(screen_lines(make(5, 5, "x"), false), "x\n");
  EXPECT_EQ(screen_lines(make(5, 5), false), "\n");
  // With the scrollback, from its top.
  t = make(5, 2, "one\r\ntwo\r\nthree");
  EXPECT_EQ(screen_lines(t, true), "one\ntwo\nthree\n");
  EXPECT_EQ(screen_lines(t, false), "two\nthree\n");
  // The alternate screen has no scrollback.
  t.feed("\x1b[?1049h\x1b[Halt");
  EXPECT_EQ(screen_lines(t, true), "alt\n");
}

// A finder of every occurrence of one value.
SecretFinder finder_of(std::string secret) {
  // The ranges are byte offsets with the end left out. Stepping on by one rather than by the
  // length also finds overlapping matches: "aa" in "aaa" gives 0 to 2 and 1 to 3.
  return [secret = std::move(secret)](std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t pos = text.find(secret); pos != std::string_view::npos; pos = text.find(secret, pos + 1))
      ranges.emplace_back(pos, pos + secret.size());
    return ranges;
  };
}

TEST(TermSnapshot, SecretsAreMaskedOnScreenAndInTheScrollback) {
  // At 12 columns each secret splits into "s3cret-v" and "alue". Six rows on a screen of two put
  // four into the scrollback, so the second secret begins on row -1 and ends on the screen.
  Terminal t = make(12, 2, "key s3cret-value\r\nplain\r\nthe s3cret-value\r\n");
  const SecretFinder find = finder_of("s3cret-value");
  EXPECT_TRUE(mask_secrets(t, find));
  const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  // The first secret wrapped across two lines of the scrollback.
  EXPECT_EQ(screen_lines(t, true), "key " + bullets + "\nplain\nthe " + bullets + "\n");
  EXPECT_EQ(terminal_snapshot(t).find("s3cret"), std::string::npos);
  EXPECT_EQ(t.line_text(-2), "plain");
  // The bullets no longer match, so a second pass changes nothing and returns false.
  EXPECT_FALSE(mask_secrets(t, find));
  EXPECT_FALSE(mask_secrets(t, nullptr));
}

// A later search may cover only the newest lines of the scrollback: what the
// history tells of its changes says when that is enough.
TEST(TermSnapshot, MaskingCanSearchOnlyTheNewestLines) {
  // Seven rows on a screen of two leave five in the scrollback. A limit of 2 reaches "two" and
  // "new s3cret-v", while the older secret on rows -5 and -4 stays until the search without a
  // limit.
  Terminal t = make(12, 2, "old s3cret-value\r\none\r\ntwo\r\nnew s3cret-value\r\n");
  const SecretFinder find = finder_of("s3cret-value");
  ASSERT_GE(t.history_size(), 5u);
  EXPECT_TRUE(mask_secrets(t, find, 2));
  EXPECT_NE(screen_lines(t, true).find("old s3cret"), std::string::npos);
  EXPECT_EQ(screen_lines(t, true).find("new s3cret"), std::string::npos);
  EXPECT_TRUE(mask_secrets(t, find));
  EXPECT_EQ(screen_lines(t, true).find("s3cret"), std::string::npos);

  // Lines pushed count as pushed; anything else that rewrites the scrollback
  // counts as a reshape; a copy is another history.
  const History::Change before = t.history_change();
  // The cursor is on the bottom row, so the line feed pushes exactly one row out.
  t.feed("more\r\n");
  const History::Change after = t.history_change();
  EXPECT_EQ(after.instance, before.instance);
  EXPECT_EQ(after.reshaped, before.reshaped);
  EXPECT_EQ(after.pushed, before.pushed + 1);
  t.feed("\x1b[3J");
  EXPECT_NE(t.history_change().reshaped, after.reshaped);
  EXPECT_NE(t.copy().history_change().instance, t.history_change().instance);
}

TEST(TermSnapshot, MaskingFindsCellsBehindWideAndCombiningCharacters) {
  // Byte offsets and columns drift apart here: the first "abc" starts at byte 7, after 3 + 3 + 1
  // bytes, but at column 4, since the wide character takes two columns and the combining mark
  // none.
  Terminal t = make(20, 2, "\u4e2de\u0301 abc \u6587abc");
  const SecretFinder find = finder_of("abc");
  ASSERT_TRUE(mask_secrets(t, find));
  EXPECT_EQ(t.line_text(0), "\u4e2de\u0301 \u2022\u2022\u2022 \u6587\u2022\u2022\u2022");
}

TEST(TermSnapshot, RebuildsAfterPensAndLinksWereCollected) {
  std::mt19937 rng(5);
  std::string bytes;
  for (int i = 0; i < 30000; ++i) {
    // Random 24-bit colours give nearly each letter a pen of its own. About 1,130 rows pass
    // through and at most 510 are kept, so more than half of the pens and links belong to text
    // that is gone.
    bytes += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";1m";
    if (i % 7 == 0) bytes += "\x1b]8;;http://l/" + std::to_string(i) + "\x07";
    bytes += static_cast<char>('a' + i % 26);
    if (i % 53 == 0) bytes += "\r\n";
  }
  Terminal t = make(40, 10, bytes, 500);
  Terminal fresh = make(40, 10, terminal_snapshot(t), 500);
  EXPECT_EQ(canonical(fresh), canonical(t));
}

TEST(TermSnapshot, ReplyMarker) {
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"\u276f fix the build\n  and run the tests\n", true},
      {"   \u276f 1. Yes\n    2. No\n", true},
      {"\u276f fix the build\n and run the tests\n", false},
      {"\u276f  fix\n  and\n", false},
      {"\u276f fix the build\n", false},
      {"> fix\n  and\n", false},
      {"\u276f \u00e9t\u00e9\n  \u00e0 faire\n", true},
      // Inside a box, read from after its left border.
      {"\u2502 \u276f 1. Yes \u2502\n\u2502   2. No  \u2502\n", true},
      {"  \u2502 \u276f 1. Yes \u2502\n  \u2502   2. No  \u2502\n", true},
      {"\u2502 \u276f 1. Yes \u2502\n\u2502 2. No \u2502\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_reply_marker(c.text), c.found);
  }
}

TEST(TermSnapshot, ColourAnswers) {
  Terminal t = make(4, 1, "\x1b]4;3;rgb:01/02/03\x07");
  Theme theme;
  // Just indexes 0 and 1 get a theme colour. Index 3, set by the escape sequence, keeps that
  // value, 1 comes from the theme, and 2 falls back to a default. Above 15 the values are
  // computed: 196 is 16 + 36 * 5, full red, and 244 gives 8 + 10 * (244 - 232) = 128 for each
  // part.
  theme.colours = {{9, 9, 9}, {8, 8, 8}};
  EXPECT_EQ(answer_colour(t, theme, 196), (Rgb{255, 0, 0}));
  EXPECT_EQ(answer_colour(t, theme, 244), (Rgb{128, 128, 128}));
  EXPECT_EQ(answer_colour(t, theme, 16), (Rgb{0, 0, 0}));
  EXPECT_EQ(answer_colour(t, theme, 1), (Rgb{8, 8, 8}));
  EXPECT_EQ(answer_colour(t, theme, 2), (Rgb{0x7f, 0xe0, 0xa7}));
  EXPECT_EQ(answer_colour(t, theme, 3), (Rgb{1, 2, 3}));
  EXPECT_EQ(answer_colour(t, theme, 257), theme.background);
  EXPECT_EQ(answer_colour(t, theme, 260), theme.foreground);
}

// Random screens: text, attributes, cursor moves, erasing, scroll regions,
// wide characters, zero-width characters, hyperlinks, the alternate screen,
// modes and palette changes.
class Corpus {
 public:
  explicit Corpus(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must be above 0. The standard fixes what this engine yields for a seed, so
  // the same seed draws the same numbers again.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  std::string bytes(int tokens) {
    std::string out;
    for (int i = 0; i < tokens; ++i) out += token();
    return out;
  }

 private:
  std::string num(int n) { return std::to_string(pick(n)); }

  std::string token() {
    static const char* const kText[] = {"a", "hello", "x y z", " ", "0123456789", "abcdefghijklmnopqrstuvwxyz"};
    static const char* const kWide[] = {"\u4e2d", "\u6587\u5b57", "\U0001F600", "\uff21"};
    static const char* const kOther[] = {"\u00e9", "\u2500\u2502", "\u0301", "\uFE0F", "e\u0301\u0302", "\xff"};
    // Of 24 equal chances plain text has four, and the default takes the single number left, 23.
    // The bound given to pick for a table must match its length, or entries are missed or read
    // past the end.
    switch (pick(24)) {
      case 0: case 1: case 2: case 3: return kText[pick(6)];
      case 4: return kWide[pick(4)];
      case 5: return kOther[pick(6)];
      case 6: return pick(2) ? "\r\n" : "\n";
      case 7: return pick(3) ? "\r" : "\b";
      case 8: return sgr();
      // Row and column go up to 13 and 33, past the largest screen the random tests make, 12 rows
      // by 31 columns, so clamping is exercised; 0 occurs too.
      case 9: return "\x1b[" + num(14) + ";" + num(34) + "H";
      case 10: return std::string("\x1b[") + num(4) + "ABCDEFGd`"[pick(9)];
      case 11: return std::string("\x1b[") + num(3) + "JK"[pick(2)];
      case 12: return std::string("\x1b[") + num(5) + "@PXLMSTb"[pick(8)];
      // Top and bottom are drawn independently, so a region may be reversed or reach past the
      // screen.
      case 13: return pick(3) ? "\x1b[" + num(6) + ";" + num(14) + "r" : "\x1b[r";
      case 14: return pick(2) ? "\x1bM" : "\x1b" "D";
      case 15: return pick(2) ? "\x1b[?1049h" : "\x1b[?1049l";
      case 16: return pick(3) ? "\x1b]8;;http://x/" + num(3) + "\x1b\\" : "\x1b]8;;\x07";
      case 17: return mode();
      case 18: return "\x1b[" + num(7) + " q";
      // Sets a palette entry or, with OSC 10, 11 or 12, one of the special colours. Digits 3 and 7
      // make "#307000" there.
      case 19: return pick(2) ? "\x1b]4;" + num(256) + ";rgb:" + num(10) + "0/ff/" + num(10) + "0\x07"
                              : "\x1b]1" + num(3) + ";#" + num(10) + "0" + num(10) + "000\x07";
      case 20: return pick(2) ? "\t" : "\x1b[" + num(3) + "Z";
      case 21: return pick(2) ? "\x1b" "7" : "\x1b" "8";
      // The line-drawing set stays on after these three letters, so later text may be drawn with
      // it until ESC ( B.
      case 22: return pick(2) ? "\x1b(0lqk" : "\x1b(B";
      default: return std::string(static_cast<std::size_t>(1 + pick(40)), static_cast<char>('A' + pick(26)));
    }
  }

  std::string sgr() {
    static const char* const kParts[] = {"0", "1", "2", "3", "4", "4:3", "4:5", "21", "7", "8", "9", "22", "24",
                                         "31", "97", "38;5;200", "38:2::1:2:3", "44", "103", "48;5;17",
                                         "48;2;9;8;7", "58;5;3", "58:2::5:6:7", "39", "49", "59"};
    std::string out = "\x1b[";
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) out += (i ? ";" : "") + std::string(kParts[pick(26)]);
    return out + "m";
  }

  std::string mode() {
    static const char* const kModes[] = {"?25", "?1", "?7", "?1000", "?1002", "?1003", "?1004", "?1005",
                                         "?1006", "?1007", "?1042", "?2004", "4", "20", "?6", "?12"};
    if (pick(8) == 0) return pick(2) ? "\x1b=" : "\x1b>";
    return "\x1b[" + std::string(kModes[pick(16)]) + (pick(2) ? "h" : "l");
  }

  std::mt19937 rng_;
};

TEST(TermSnapshot, RebuildsRandomScreensExactly) {
  // One generator runs through all the cases, so case i depends on the draws before it and cannot
  // be run alone; a failure therefore prints the input itself.
  Corpus corpus(20240611);
  for (int i = 0; i < 4000; ++i) {
    const int columns = 2 + corpus.pick(30);
    const int rows = 1 + corpus.pick(12);
    const std::size_t scrollback = static_cast<std::size_t>(corpus.pick(3) == 0 ? 5 : 200);
    std::string input = corpus.bytes(1 + corpus.pick(150));
    Terminal t = make(columns, rows, input, scrollback);
    // A third of the screens are resized and written on.
    if (corpus.pick(3) == 0) {
      t.resize(2 + corpus.pick(30), 1 + corpus.pick(12));
      const std::string more = corpus.bytes(corpus.pick(40));
      t.feed(more);
      // Kept for the failure message; the terminal has already had these bytes.
      input += "\n[resized to " + std::to_string(t.columns()) + "x" + std::to_string(t.rows()) + "]\n" + more;
    }
    const std::string snap = terminal_snapshot(t);
    Terminal fresh = make(t.columns(), t.rows(), snap, scrollback);
    const std::string want = canonical(t);
    const std::string got = canonical(fresh);
    if (want != got) {
      ADD_FAILURE() << "case " << i << " (" << columns << "x" << rows << ")\ninput: " << escaped(input)
                    << "\nsnapshot: " << escaped(snap) << "\nwant:\n" << want << "got:\n" << got;
      return;
    }
    // The rebuilt terminal's snapshot is the same again.
    ASSERT_EQ(escaped(terminal_snapshot(make(t.columns(), t.rows(), terminal_snapshot(fresh), scrollback))),
              escaped(terminal_snapshot(fresh)))
        << "case " << i;
  }
}

// A copy is read on another thread while the terminal goes on: it must show
// exactly what the terminal showed, carry on from there like it, and keep
// nothing in common with it.
TEST(TermSnapshot, ACopyShowsTheSameAndGoesItsOwnWay) {
  Corpus corpus(7);
  for (int i = 0; i < 1500; ++i) {
    const int columns = 2 + corpus.pick(30);
    const int rows = 1 + corpus.pick(12);
    const std::size_t scrollback = static_cast<std::size_t>(corpus.pick(3) == 0 ? 5 : 200);
    // Some inputs stop inside a sequence, which the copy must finish alike.
    std::string input = corpus.bytes(1 + corpus.pick(150)) + (corpus.pick(4) == 0 ? "\x1b[3" : "");
    Terminal t = make(columns, rows, input, scrollback);
    if (corpus.pick(3) == 0) t.resize(2 + corpus.pick(30), 1 + corpus.pick(12));
    // Attached before the copy is made, so a copy that took the sink along would show up below.
    test::Collector events;
    events.attach(t);

    Terminal c = t.copy();
    const std::string shown = terminal_snapshot(t);
    ASSERT_EQ(escaped(terminal_snapshot(c)), escaped(shown)) << "case " << i << ": " << escaped(input);
    ASSERT_EQ(canonical(c), canonical(t)) << "case " << i;

    // If the input stopped at ESC [ 3, the leading "1m" completes it to ESC [ 31 m, red; otherwise
    // it is plain text. The closing ESC [ c asks for a reply, so that the sink has something to
    // count.
    const std::string more = "1m" + corpus.bytes(1 + corpus.pick(80)) + "\x1b[c";
    t.feed(more);
    ASSERT_EQ(escaped(terminal_snapshot(c)), escaped(shown)) << "case " << i << ": the copy changed";
    // Counted after the terminal's own feed, so an increase can come just from the copy.
    const std::size_t replies = events.events.size();
    c.feed(more);
    ASSERT_EQ(events.events.size(), replies) << "case " << i << ": the copy sent its events to the terminal's sink";
    ASSERT_EQ(escaped(terminal_snapshot(c)), escaped(terminal_snapshot(t)))
        << "case " << i << ": " << escaped(input) << " then " << escaped(more);
  }
}

TEST(TermSnapshot, ACopyKeepsItsScrollbackWhileTheTerminalRenumbersAndFreesItsOwn) {
  // Colours never seen before fill the scrollback's pen table and make it
  // sweep and renumber its lines in place; the lines going out free blocks.
  auto lines = [](int from, int count) {
    std::string out;
    // Red and green spell out n, so the colours repeat after 65,536 lines and the 12,000 used here
    // are all different.
    for (int n = from; n < from + count; ++n)
      out += "\x1b[38;2;" + std::to_string(n % 256) + ";" + std::to_string(n / 256 % 256) + ";7m" +
             "\x1b]8;;http://x/" + std::to_string(n % 300) + "\x1b\\line " + std::to_string(n) + "\r\n";
    return out;
  };
  Terminal t = make(40, 5, lines(0, 3000), 1000);
  const Terminal c = t.copy();
  const std::string shown = terminal_snapshot(c);
  ASSERT_EQ(shown, terminal_snapshot(t));
  // Nine thousand lines through a limit of 1,000 push out each line that was in the scrollback
  // when the copy was made, and the resize then reflows what is left.
  t.feed(lines(3000, 9000));
  t.resize(23, 7);
  EXPECT_EQ(terminal_snapshot(c), shown);
  EXPECT_EQ(canonical(make(40, 5, terminal_snapshot(c), 1000)), canonical(c));
}

TEST(TermSnapshot, FeedingInPiecesChangesNothing) {
  Corpus corpus(99);
  for (int i = 0; i < 500; ++i) {
    const int columns = 2 + corpus.pick(20);
    const int rows = 1 + corpus.pick(8);
    const std::string input = corpus.bytes(1 + corpus.pick(100));
    Terminal whole = make(columns, rows, input);
    Terminal pieces = make(columns, rows);
    for (std::size_t pos = 0; pos < input.size();) {
      // Pieces of 1 to 7 bytes cut through escape sequences and multi-byte characters, so the
      // parser's state must survive between calls.
      const std::size_t n = 1 + static_cast<std::size_t>(corpus.pick(7));
      pieces.feed(std::string_view(input).substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(canonical(pieces), canonical(whole)) << "case " << i << ": " << escaped(input);
  }
}

}  // namespace
}  // namespace term
