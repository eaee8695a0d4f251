/*
 * Checks, by example, the text helpers that shorten, trim, fold, search and filter strings and
 * print byte counts. Table tests walk input and expected pairs in one loop, using EXPECT so that
 * one wrong row does not hide the rest. Lengths and positions are counted in characters, not
 * bytes, which is why accented samples recur. The expected byte counts depend on the language in
 * force for the calling thread.
 */
#include "core/proto/text.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

TEST(ProtoTruncate, CountsCharactersAndKeepsTheLimit) {
  struct Case { const char* text; std::size_t max; const char* want; };
  // The ellipsis counts towards the limit: "abcdef" at 4 keeps three letters and the mark. Limit 0
  // still gives the mark, but empty text stays empty.
  const Case cases[] = {
      {"abcdef", 4, "abc…"}, {"abcdef", 6, "abcdef"}, {"abcdef", 9, "abcdef"}, {"abcdef", 1, "…"},
      {"abcdef", 0, "…"},    {"", 0, ""},              {"", 3, ""},             {"áéíóú", 5, "áéíóú"},
      {"áéíóú", 4, "áéí…"},  {" a ", 2, " …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, proto::truncate(c.text, c.max));
  }
}

TEST(ProtoFirstLine, SkipsBlankLines) {
  // A line of blanks and a carriage return is skipped like an empty one, and the line found loses
  // its outer blanks.
  EXPECT_EQ("Fix the tests", proto::first_line("\n  \r\n  Fix the tests  \nmore", 80));
  EXPECT_EQ("", proto::first_line(" \n\t\r\n ", 80));
  EXPECT_EQ("Fix…", proto::first_line("Fix the tests", 4));
  EXPECT_EQ("one", proto::first_line("one\r\ntwo", 80));
}

TEST(ProtoPreview, StripsMarkdownToOneLine) {
  struct Case { const char* text; const char* want; };
  // "1.5. x" keeps its number because no blank follows the first dot. In the "[ ]" row only the
  // bullet goes: the bracket ends the stripping, so "12." stays.
  const Case cases[] = {
      {"## **Plan**\n- 1. Do `x`", "Plan"},
      {"---\n> - item one", "- item one"},
      {"1.5. x", "1.5. x"},
      {"#hashtag", "hashtag"},
      {"* * *\n!!", ""},
      {"- [ ] 12. __Ship__   it\tnow", "[ ] 12. Ship it now"},
      {"  3. Third step", "Third step"},
      {"+ > quoted", "quoted"},
      {"-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, proto::preview(c.text, 80));
  }
  EXPECT_EQ("Pla…", proto::preview("## Plan ahead", 4));
}

TEST(ProtoFormatBytes, DecimalUnits) {
  struct Case { std::uint64_t n; const char* want; };
  // The unit is picked before rounding, so 999999 gives "1000 KB", not "1 MB". Halves round up,
  // and only GB carries a decimal.
  const Case cases[] = {
      {0, "0 bytes"},     {1, "1 byte"},          {2, "2 bytes"},         {999, "999 bytes"},
      {1000, "1 KB"},     {1499, "1 KB"},         {1500, "2 KB"},         {999999, "1000 KB"},
      {1000000, "1 MB"},  {2500000, "3 MB"},      {1234567890, "1.2 GB"}, {1950000000, "2.0 GB"},
      {~0ull, "18446744073.7 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, proto::format_bytes(c.n)) << c.n;
}

TEST(ProtoFormatBytes, DecimalCommaOutsideEnglish) {
  std::string es, pt;
  // The override belongs to the thread, so a short-lived one keeps it away from the other tests.
  // Joining first ensures both strings are written before they are compared.
  std::thread([&] {
    i18n::set_thread_override(i18n::Lang::Es);
    es = proto::format_bytes(1234567890);
    i18n::set_thread_override(i18n::Lang::PtBr);
    pt = proto::format_bytes(1234567890);
  }).join();
  EXPECT_EQ("1,2 GB", es);
  EXPECT_EQ("1,2 GB", pt);
}

TEST(ProtoFold, Characters) {
  struct Case { char32_t c; char32_t want; };
  // Accents go, but Å keeps its ring, and ß, ª and ² stay as they are.
  const Case cases[] = {{U'É', U'e'}, {U'ß', U'ß'}, {U'Å', U'å'}, {U'×', U' '}, {U'-', U' '}, {U'7', U'7'},
                        {U'Ñ', U'n'}, {U'ü', U'u'}, {U'Q', U'q'}, {U'Ж', U'ж'}, {U'ª', U'ª'}, {U'²', U'²'}};
  for (const Case& c : cases) EXPECT_EQ(c.want, proto::fold_char(c.c)) << static_cast<std::uint32_t>(c.c);
}

TEST(ProtoFold, StringsRememberPositions) {
  proto::Folded f = proto::fold_str("Olá, Mundo!");
  EXPECT_EQ(U"ola mundo ", f.text);
  // The comma (3) and the blank after it (4) fold into one blank that remembers 3, so 4 is missing
  // and "m" maps to 5.
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}), f.from);
  EXPECT_EQ(U"a b", proto::fold_str("  ¡a!  b").text);
}

TEST(ProtoFindFolded, IgnoresCaseAccentsAndPunctuation) {
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  // Ranges are half-open: 10 is the position of "!", just past the match.
  EXPECT_EQ(Range({0, 10}), proto::find_folded("Olá, Mundo!", "OLA mundo"));
  EXPECT_EQ(Range({0, 10}), proto::find_folded("Olá, Mundo!", "ola-mundo"));
  EXPECT_EQ(Range(), proto::find_folded("Olá, Mundo!", "!!!"));
  EXPECT_EQ(Range(), proto::find_folded("Olá, Mundo!", "mundos"));
  // The query's trailing blank is not matched, or the range would end at 11.
  EXPECT_EQ(Range({5, 10}), proto::find_folded("Olá, Mundo!", "mundo "));
  EXPECT_EQ(Range({2, 5}), proto::find_folded("¿¿Ñoño?", "NON"));
}

TEST(ProtoTrim, UnicodeWhiteSpace) {
  EXPECT_EQ("a b", proto::trim("\u00A0\u2003 a b\t\u3000\n"));
  EXPECT_EQ("", proto::trim(" \u2028 "));
  // Bytes that are no UTF-8 are text, whatever surrounds them; so is a
  // space's lead byte cut off at either end.
  EXPECT_EQ("\xFF", proto::trim(" \xFF "));
  EXPECT_EQ("x \xE2\x80", proto::trim("\u3000x \xE2\x80"));
  EXPECT_EQ("\x80 y", proto::trim("\x80 y\u00A0"));
  EXPECT_EQ("a\u00A0b", proto::trim("a\u00A0b"));
}

TEST(ProtoTypeable, KeepsLinesTabsAndTextAndDropsEveryOtherControl) {
  // Only the escape byte is dropped; the "[31m" after it is ordinary text and stays.
  EXPECT_EQ("a[31mb\tc\nd", proto::typeable("a\x1b[31mb\tc\r\nd\x7f"));
  EXPECT_EQ("xy", proto::typeable("x\u0085\u009b\u0090y"));  // C1 controls, the CSI among them
  EXPECT_EQ("caf\u00e9 \u2026 \U0001F600", proto::typeable("caf\u00e9 \u2026 \U0001F600"));
}

}  // namespace
