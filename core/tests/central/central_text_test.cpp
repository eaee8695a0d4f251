/*
 * Checks the text routines for editing and comparing Markdown, and those for the memory index, a
 * list of links to note files. The tests work on strings in memory and need no files. Edits to a
 * section or an index are compared byte for byte, because the text around the change has to stay
 * as it was. The index tests first read and write single lines, then find, remove and upsert
 * entries in a whole text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/central/memory_index.h"
#include "core/central/text.h"

namespace {

TEST(central_text, AddToSection) {
  const std::string doc = "# T\n\n## Rules\n- a\n\n### Deep\n- b\n\n## Other\n";
  // The section runs to the next ## heading, so ### Deep belongs to it and c lands after b, not
  // after a.
  EXPECT_EQ("# T\n\n## Rules\n- a\n\n### Deep\n- b\n- c\n\n## Other\n", text::add_to_section(doc, " Rules ", "c"));
  const std::string crlf = "## Rules  \r\n- a  \r\n";
  EXPECT_EQ(crlf, text::add_to_section(crlf, "Rules", "a"));  // already there: byte for byte
  // The item gets an empty line of its own below the heading, and the two that were there stay
  // after it.
  EXPECT_EQ("## Rules\n\n- c\n\n\n", text::add_to_section("## Rules\n\n\n", "Rules", "c"));
  // A missing section is added at the end, after the text's trailing blanks are cut down to one
  // empty line.
  EXPECT_EQ("text\n\n## Rules\n\n- c\n", text::add_to_section("text \n\n", "Rules", "c"));
  EXPECT_EQ("## Rules\n\n- c\n", text::add_to_section("", "Rules", "c"));
  // An indented ## Rules does not count as the heading, so a second one is added.
  EXPECT_EQ(" ## Rules\n\n## Rules\n\n- c\n", text::add_to_section(" ## Rules\n", "Rules", "c"));
}

TEST(central_text, TitleAndFirstLine) {
  // The frontmatter, the # lines without text and the ## line are passed over; the indented # Real
  // still counts.
  EXPECT_EQ("Real", text::title("---\nname: x\n---\n#\n# \n## Sub\n  # Real  \n"));
  EXPECT_EQ(std::nullopt, text::title("## Only\ntext"));
  EXPECT_EQ("The first prose.", text::first_line("---\na: 1\n---\n# H\n<!-- one\ntwo -->\n<!-- x -->\n\nThe first prose.\n", 140));
  EXPECT_EQ("", text::first_line("# Only\n\n", 140));
}

TEST(central_text, Similarity) {
  EXPECT_EQ(1.0f, text::similarity("- Always run the tests\n* use TABS please", "always run the  tests\n  USE tabs please"));
  // With no line that counts on either side the result is 1, not a division of 0 by 0.
  EXPECT_EQ(1.0f, text::similarity("short\n", "other\n"));  // 7 characters or fewer never count
  // One line is shared out of two in all; measured against the shorter text alone it would be 1.
  EXPECT_FLOAT_EQ(0.5f, text::similarity("always run the tests", "always run the tests\nnever pull on main"));
  EXPECT_EQ(1u, text::line_set("> Quoted line here").count("quotedlinehere"));
}

TEST(central_text, AppBundle) {
  EXPECT_EQ("/A/My.app", text::app_bundle("/A/My.app/Contents/MacOS/my").string());
  // A folder named just .app is no bundle, so the path comes back whole.
  EXPECT_EQ("/A/.app/x", text::app_bundle("/A/.app/x").string());
  EXPECT_EQ("rel/b", text::app_bundle("rel/b").string());
}

TEST(central_text, SmallHelpers) {
  EXPECT_EQ("Mac-Mini--2-", text::dash_non_alnum("Mac Mini (2)"));
  // é takes two bytes but gives one dash; the second dash is for the exclamation mark.
  EXPECT_EQ("caf--", text::dash_non_alnum("caf\u00e9!"));
  EXPECT_EQ("\u00e9f", text::skip_chars("ab\u00e9f", 2));
  EXPECT_EQ("", text::skip_chars("ab", 2));
  EXPECT_EQ("", text::skip_chars("ab", 5));
  for (const char* n : {"1", "-1.5", "+.5", "1.", "1e5", "2E-3", "inf", "-Infinity", "NaN"}) {
    EXPECT_TRUE(text::is_decimal_number(n)) << n;
  }
  // The whole text has to be a number, so a leading blank, an exponent without digits or a cut-off
  // word is refused.
  for (const char* n : {"", " 1", "0x10", "1e", ".", "e5", "1.2.3", "nan(1)", "infinit"}) {
    EXPECT_FALSE(text::is_decimal_number(n)) << n;
  }
}

using central::memory::IndexLine;

TEST(central_memory_index, ReadAndWriteLines) {
  const IndexLine want{"My title ", "notes.md", "why it matters"};
  // Em dash, en dash, hyphen, colon or nothing may part the link from its text. Blanks around the
  // target and the text are trimmed, but the title keeps its own.
  for (const char* line : {"- [My title ](notes.md) \u2014 why it matters", "  * [My title ]( notes.md ) \u2013 why it matters",
                           "- [My title ](notes.md) - why it matters", "- [My title ](notes.md): why it matters  ",
                           "- [My title ](notes.md) why it matters"}) {
    EXPECT_EQ(want, IndexLine::parse(line)) << line;
  }
  // Web addresses and anchors are links but not notes, and the mark must be followed by a blank.
  for (const char* line : {"- [a](https://x.io/a)", "- [a](#anchor)", "1. [a](b.md)", "-[a](b.md)", "- [a](b.md",
                           "- [a]b.md)", "plain"}) {
    EXPECT_EQ(std::nullopt, IndexLine::parse(line)) << line;
  }
  EXPECT_EQ("- [T](f.md) \u2014 h", (IndexLine{"T", "f.md", " h "}).to_line());
  EXPECT_EQ("- [T](f.md)", (IndexLine{"T", "f.md", "  "}).to_line());
}

TEST(central_memory_index, EditTheIndex) {
  const std::string index = "# Memory\n- [A](a.md) \u2014 one\n- [W](https://w.io) \u2014 web\n- [A2](a.md)\n\n\n";
  const auto entries = central::memory::entries(index);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(1u, entries[0].first);
  EXPECT_EQ(3u, entries[1].first);
  EXPECT_EQ("A", central::memory::find_entry(index, "a.md")->title);
  EXPECT_EQ(std::nullopt, central::memory::find_entry(index, "b.md"));
  // Removal takes out both entries for a.md, while the upsert below rewrites the first and leaves
  // A2 alone.
  EXPECT_EQ("# Memory\n- [W](https://w.io) \u2014 web\n\n\n", central::memory::remove_entry(index, "a.md"));
  EXPECT_EQ("", central::memory::remove_entry("- [A](a.md)\n", "a.md"));
  EXPECT_EQ("# Memory\n- [B](a.md) \u2014 new\n- [W](https://w.io) \u2014 web\n- [A2](a.md)\n\n\n",
            central::memory::upsert_entry(index, "a.md", {"B", "a.md", "new"}));
  // A new entry follows the last line of text, and the empty lines at the end are dropped.
  EXPECT_EQ("# Memory\n- [A](a.md) \u2014 one\n- [W](https://w.io) \u2014 web\n- [A2](a.md)\n- [C](c.md)\n",
            central::memory::upsert_entry(index, "c.md", {"C", "c.md", ""}));
}

}  // namespace
