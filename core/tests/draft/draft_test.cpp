/*
 * Feeds terminal screens, built as strings, to draft::read and compares the kind and text that
 * come back, then tests the parts such a reading needs: telling a spinner line, telling
 * indentation, and reflowing wrapped lines into Markdown. The helpers assemble a screen from its
 * lines. The replies expected from draft::read show the same joining and fencing that the
 * draft::reflow table checks on bare lines, so a change to the joining rule shows up in both
 * places.
 */
#include "core/draft/draft.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using draft::ScreenDraft;

// n counts characters, not bytes: U+2500 takes three bytes in UTF-8, so the default gives 300
// bytes. The screens below also use rule(19), which is too short to be read as a border.
std::string rule(std::size_t n = 100) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u2500";
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The screen as Claude Code draws it: `above`, then its input box between
// two rules and the hint line under it.
std::string with_box(const std::vector<std::string>& above) {
  std::vector<std::string> lines = above;
  lines.insert(lines.end(), {rule(), "> ", rule(), "  ? for shortcuts", "", ""});
  return joined(lines);
}

// At 71 bytes it comes close enough to the right edge of 80 columns that the break after it is
// taken for the terminal's wrapping and not for the end of a line.
const std::string kWrapped = "The build failed because the linker could not find the symbol in libfoo";

TEST(ScreenDraftRead, Screens) {
  struct Case {
    const char* name;
    std::string screen;
    ScreenDraft want;
  };
  const std::string bullet = "\u23FA ";
  // Screens without a long enough rule give none. A reply starts with a bullet and a space, and
  // spinner and blank rows under it are skipped. Calls such as Bash(npm test), output marked with
  // U+23BF and a prompt of the user give none as well. Indented rows whose bullet has scrolled
  // away give unknown, as nothing visible tells what they belong to.
  const Case cases[] = {
      {"no input box", joined({bullet + "Hello there.", "> "}), ScreenDraft::none()},
      {"a short rule is no border", joined({bullet + "Hello.", rule(19), "> ", rule(19)}), ScreenDraft::none()},
      {"reply above the box", with_box({"> fix it", "", bullet + "Done: the test passes."}),
       ScreenDraft::reply("Done: the test passes.")},
      {"round bullet", with_box({"\u25CF Fixed."}), ScreenDraft::reply("Fixed.")},
      {"windows line ends", "\u25CF Fixed.  \r\n" + rule() + "\r\n> \r\n" + rule() + "\r\n", ScreenDraft::reply("Fixed.")},
      {"spinner and blanks skipped",
       with_box({bullet + "Looking at the tests now.", "", "\u273B Pondering\u2026 (3s \u00B7 esc to interrupt)", ""}),
       ScreenDraft::reply("Looking at the tests now.")},
      {"ascii spinner", with_box({bullet + "One.", "* Working (esc to interrupt)"}), ScreenDraft::reply("One.")},
      {"spinner alone", with_box({"\u2722 Thinking\u2026"}), ScreenDraft::none()},
      {"rounded input box",
       joined({bullet + "Inside a box.", "", "\u256D" + rule(40) + "\u256E", "\u2502 >  \u2502", "\u2570" + rule(40) + "\u256F"}),
       ScreenDraft::reply("Inside a box.")},
      {"two rules around a reply are no input box", joined({"\u25CF Earlier.", rule(), bullet + "Between the rules.", rule()}),
       ScreenDraft::reply("Between the rules.")},
      {"only the continuation is visible", with_box({"  the end of a reply whose bullet", "  scrolled away."}),
       ScreenDraft::unknown()},
      {"the user's prompt", with_box({"> fix the failing test"}), ScreenDraft::none()},
      {"a bullet without its space", with_box({"\u23FAHello"}), ScreenDraft::none()},
      {"tool call", with_box({bullet + "Bash(npm test)"}), ScreenDraft::none()},
      {"dotted tool name", with_box({bullet + "Web.Fetch(https://example.com)"}), ScreenDraft::none()},
      {"tool server call", with_box({bullet + "context7 - resolve-library-id (MCP)(libraryName: \"x\")"}),
       ScreenDraft::none()},
      {"two words then a parenthesis is prose", with_box({bullet + "Fixed both (see below)."}),
       ScreenDraft::reply("Fixed both (see below).")},
      {"a parenthesis past 60 bytes is prose", with_box({bullet + std::string(61, 'a') + "(x)"}),
       ScreenDraft::reply(std::string(61, 'a') + "(x)")},
      {"collapsed output", with_box({bullet + "Read 2 files (ctrl+o to expand)"}), ScreenDraft::none()},
      {"todo list", with_box({bullet + "Update Todos", "  \u23BF  \u2610 Write tests"}), ScreenDraft::none()},
      {"tool output", with_box({bullet + "Running the suite", "  \u23BF  3 passed"}), ScreenDraft::none()},
      {"wrapped prose", with_box({bullet + kWrapped, "  because it was never exported."}),
       ScreenDraft::reply(kWrapped + " because it was never exported.")},
      {"paragraphs and a list",
       with_box({bullet + "Two changes:", "", "  - the parser", "  - the writer,", "    which now flushes", "", "  That is all."}),
       ScreenDraft::reply("Two changes:\n\n- the parser\n- the writer, which now flushes\n\nThat is all.")},
      {"table",
       with_box({bullet + "Sizes:", "", "  \u250C\u2500\u2500\u2500\u252C\u2500\u2500\u2510", "  \u2502 a \u2502 1 \u2502",
                 "  \u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2518"}),
       ScreenDraft::reply("Sizes:\n\n```\n\u250C\u2500\u2500\u2500\u252C\u2500\u2500\u2510\n\u2502 a \u2502 1 \u2502\n"
                          "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2518\n```")},
      {"code", with_box({bullet + "Add this:", "", "    int x = 1;", "    return x;"}),
       ScreenDraft::reply("Add this:\n\n```\nint x = 1;\nreturn x;\n```")},
      {"the last block wins", with_box({bullet + "Bash(ls)", "  \u23BF  a b", "", bullet + "Both files are there."}),
       ScreenDraft::reply("Both files are there.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenDraft got = draft::read(c.screen, 80);
    // As an int the kind prints as a number when the comparison fails, next to the case's name
    // from the trace.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind));
    EXPECT_EQ(got.text, c.want.text);
  }
}

TEST(ScreenDraftRead, ReflowsToTheWidthLessTheBullet) {
  // 71 + 1 + "because" is 79: past the 78 - 6 of an 80-column terminal,
  // inside the 98 - 6 of a 100-column one.
  const std::string screen = with_box({"\u23FA " + kWrapped, "  because it was never exported."});
  EXPECT_EQ(draft::read(screen, 80).text, kWrapped + " because it was never exported.");
  EXPECT_EQ(draft::read(screen, 100).text, kWrapped + "\nbecause it was never exported.");
  // One column is less than the bullet takes. If 1 less 2 wrapped round to a huge unsigned width,
  // 79 would fall short of it and the line break would stay.
  EXPECT_EQ(draft::read(screen, 1).text, kWrapped + " because it was never exported.");
}

TEST(ScreenDraftLines, SpinnerAndIndent) {
  // A spinner line has one of a set of marks in its first column, a space after it, and then
  // either an ellipsis or the words "esc to interrupt". The false rows lack at least one of these.
  const std::pair<const char*, bool> spinners[] = {
      {"\u2722 Thinking\u2026", true},        {"\u2733 Working (esc to interrupt)", true},
      {"\u00B7 Brewing\u2026", true},         {"\u2217 x\u2026", true},
      {"\u273D Thinking", false},             {"\u273DThinking\u2026", false},
      {"- Thinking\u2026", false},            {"", false},
      {" \u2722 Thinking\u2026", false},
  };
  for (const auto& [line, want] : spinners) EXPECT_EQ(draft::is_spinner_line(line), want) << line;
  EXPECT_TRUE(draft::starts_unindented("x"));
  EXPECT_FALSE(draft::starts_unindented(""));
  EXPECT_FALSE(draft::starts_unindented(" x"));
  // The ideographic space counts as indentation although its first byte, 0xE3, is no ASCII white
  // space, so looking at single bytes would not do.
  EXPECT_FALSE(draft::starts_unindented("\u3000x"));
}

TEST(Reflow, Blocks) {
  // 76 characters, a space and the next word of 9 make 86, past the limit of 80 - 6 = 74, so the
  // lines join. The 30-character line with "word" makes 35, so its line break is kept.
  const std::string s76(76, 'a');
  const std::string s30 = "A short line of prose, thirty.";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::size_t width;
    std::string want;
  };
  // An indented row under a list item joins it however short, as in "- two and more". Fenced text
  // loses its common indentation: of two and four spaces, "b" keeps two. Lines that end like code
  // are still prose when they are full: 75 + 1 + 2 is 78, past 74. At width 5, less than the 6
  // taken off, lines join, yet "- c" still starts its own entry.
  const Case cases[] = {
      {"full line joins the next", {s76, "ninechars more"}, 80, s76 + " ninechars more"},
      {"short line ends its entry", {s30, "word"}, 80, s30 + "\nword"},
      {"bullets become dashes", {"\u2022 one", "\u2022 two", " and more"}, 80, "- one\n- two and more"},
      {"numbered items", {"1. one", "2. two"}, 80, "1. one\n2. two"},
      {"a number with a point is no item", {"1.5 is", "2.0 too"}, 80, "1.5 is\n2.0 too"},
      {"item keeps its indentation", {"intro", "  - nested"}, 80, "intro\n  - nested"},
      {"a drawing fences the paragraph", {"  \u2502 a \u2502", "    b"}, 80, "```\n\u2502 a \u2502\n  b\n```"},
      {"indentations of other white space", {" | a", "\u3000| b"}, 80, "```\n| a\n\u3000| b\n```"},
      {"pipe drawing", {"| a | b |"}, 80, "```\n| a | b |\n```"},
      {"code by its endings", {"    foo();", "    bar();"}, 80, "```\nfoo();\nbar();\n```"},
      {"code by extra indentation", {"if x", "  then y"}, 80, "```\nif x\n  then y\n```"},
      {"prose of two short lines", {"first line", "second line"}, 80, "first line\nsecond line"},
      {"full code-like lines are prose", {std::string(74, 'x') + ";", "y;"}, 80, std::string(74, 'x') + "; y;"},
      {"a narrow width joins everything", {"a", "b", "- c", "d"}, 5, "a b\n- c d"},
      {"paragraphs", {"", "one", "", "", "two", "  "}, 80, "one\n\ntwo"},
      {"all blank", {"", "  ", ""}, 80, ""},
      {"nothing", {}, 80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(draft::reflow(c.lines, c.width), c.want);
  }
}

}  // namespace
