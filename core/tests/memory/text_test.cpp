/*
 * Pins how free English and Portuguese text is reduced to normalized words, clauses, terms, kinds,
 * ids and sets of claim numbers. Most tests push a table of inputs through one function and print
 * the input on failure, so a broken row names itself. The tests share no state and can run in any
 * order. Folding of case and accents underlies much of it: kinds, claims and phrases are given
 * here in mixed case and must still match.
 */
#include "core/memory/text.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

TEST(MemoryText, NormalizeFoldsAndSquashes) {
  // Punctuation and spaces collapse to one space, with none left at the ends. Accented letters
  // lose their accent, but æ and ø are letters of their own and are only lowered.
  const std::pair<const char*, const char*> cases[] = {
      {"  Não, já FOI!  ", "nao ja foi"},
      {"\u00c6r\u00f8", "\u00e6r\u00f8"},
      {"Don't", "don t"},
      {"", ""},
      {"--- ", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::normalize(text)) << text;
}

TEST(MemoryText, WordsSplitIdentifiersAndDropStopWords) {
  // A word with inner capitals gives its joined form first and then its pieces, while an
  // underscore only splits. Repeats stay, single letters go, and a byte that is not UTF-8 ends a
  // word. The last literal is in two parts because the compiler would take B, a and d as further
  // hex digits of the escape.
  const std::pair<const char*, Strings> cases[] = {
      {"the user_settings of loadXMLFile", {"user", "setting", "loadxmlfile", "load", "xml", "file"}},
      {"parseXMLValue", {"parsexmlvalue", "pars", "xml", "valu"}},
      {"v2Api", {"v2api", "v2", "api"}},
      {"abc123", {"abc123"}},
      {"a b c", {}},
      {"classes tests status class", {"class", "test", "status", "class"}},
      {"Postgres 16 on port 5433", {"postgr", "16", "port", "5433"}},
      // Pieces with letters past ASCII, split and folded the same way.
      {"Configura\u00e7\u00e3o doA\u00e7\u00facar", {"configuracao", "doacucar", "acucar"}},
      {"\u00c9t\u00e9Chaud na\u00efveCSVParser",
       {"etechaud", "ete", "chaud", "naivecsvparser", "naiv", "csv", "parser"}},
      {"x_\u00e9t\u00e9 S\u00e3o Paulo", {"ete", "paulo"}},
      {"api\u2014cacheHits, caf\u00e9s", {"api", "cachehits", "cach", "hits", "cafe"}},
      {"HTTP\u00c9cole notEtat", {"httpecole", "http", "ecol", "notetat", "etat"}},
      {"Stra\u00dfe\xff" "Bad", {"stra\u00df", "bad"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::words(text)) << text;
}

TEST(MemoryText, SimilarityIsJaccardOfWordSets) {
  EXPECT_FLOAT_EQ(1.0F, memory::similarity("run the tests", "tests run"));
  EXPECT_FLOAT_EQ(0.0F, memory::similarity("a b", "run"));
  // Two shared words out of four distinct ones give 2 / 4 = 0.5.
  EXPECT_FLOAT_EQ(0.5F, memory::similarity("alpha beta", "alpha beta gamma delta"));
}

TEST(MemoryText, ClausesCutAtDelimitersFollowedBySpace) {
  // The dot inside 3.14 does not cut, but one at the end of the text does. The space after a
  // delimiter stays at the front of the next clause, and blank clauses are dropped.
  const std::pair<const char*, std::vector<std::string_view>> cases[] = {
      {"pi is 3.14 here", {"pi is 3.14 here"}},
      {"ok. next", {"ok", " next"}},
      {"one\ntwo; three\u2014 four", {"one", "two", " three", " four"}},
      {"end.", {"end"}},
      {" . , ", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::clauses(text)) << text;
}

TEST(MemoryText, TermsAreSortedDistinctAndAtMostEight) {
  // Terms are not stemmed: postgres stays whole, where words() gives postgr.
  EXPECT_EQ((Strings{"port", "postgres"}), memory::terms("postgres PORT postgres"));
  // Single letters count as terms, unlike in words(), so ten of them reach the cap.
  EXPECT_EQ(8U, memory::terms("a b c d e f g h i j").size());
}

TEST(MemoryText, KindWordsAfterNormalizing) {
  EXPECT_EQ(memory::Kind::Decision, memory::parse_kind(" Decisões "));
  EXPECT_EQ(memory::Kind::Preference, memory::parse_kind("SEU JEITO"));
  EXPECT_EQ(memory::Kind::Fact, memory::parse_kind("facts"));
  EXPECT_EQ(std::nullopt, memory::parse_kind("idea"));
  EXPECT_EQ(std::nullopt, memory::parse_kind("fatc"));
}

TEST(MemoryText, ItemIdsTakeFiveBitsAtATime) {
  // The lowest five bits come first: 31 fills the first place with the last symbol, and 32 = 1 *
  // 32 + 0 gives a, then b.
  EXPECT_EQ("m_aaaaaa", memory::make_id(0));
  EXPECT_EQ("m_7aaaaa", memory::make_id(31));
  EXPECT_EQ("m_abaaaa", memory::make_id(32));
}

TEST(MemoryText, FileReferences) {
  EXPECT_TRUE(memory::is_file_ref("src/api/routes.ts"));
  EXPECT_FALSE(memory::is_file_ref(""));
  EXPECT_FALSE(memory::is_file_ref("https://example.com/x"));
  EXPECT_FALSE(memory::is_file_ref("a \u00b7 b"));
  EXPECT_FALSE(memory::is_file_ref("tab\there"));
  EXPECT_FALSE(memory::is_file_ref(std::string(201, 'x')));
  EXPECT_TRUE(memory::is_file_ref(std::string(200, 'x')));
}

TEST(MemoryText, LeadWordSkipsFillersAndCarriesItsMarks) {
  auto lead = memory::lead_word("please just run the tests");
  ASSERT_TRUE(lead);
  EXPECT_EQ("run", lead->word);
  EXPECT_FALSE(memory::lead_word("and then also"));
  lead = memory::lead_word("uso de pnpm");
  ASSERT_TRUE(lead);
  EXPECT_TRUE(lead->of_follows);
  EXPECT_TRUE(memory::lead_word("rodar tudo")->infinitive);
  EXPECT_FALSE(memory::lead_word("rode tudo")->infinitive);
  EXPECT_TRUE(memory::lead_word("deploy breaks on fridays")->descriptive);
}

TEST(MemoryText, ClaimsCarryTheNegationMarker) {
  EXPECT_TRUE(memory::claim("").empty());
  EXPECT_TRUE(memory::claim("We no longer use Redis").count(memory::kNegationMarker));
  EXPECT_FALSE(memory::claim("We use Redis").count(memory::kNegationMarker));
  // The word "now" raises the marker too, but only as a whole word, so "nowhere" does not.
  EXPECT_TRUE(memory::claim("now we use pnpm").count(memory::kNegationMarker));
  EXPECT_FALSE(memory::claim("nowhere to go").count(memory::kNegationMarker));
  EXPECT_TRUE(memory::claim("Don't").count(memory::kNegationMarker));
  EXPECT_FALSE(memory::claim("dont").count(memory::kNegationMarker));
}

TEST(MemoryText, ClaimTextsRoundTripAndAgree) {
  const memory::Claim c = memory::claim("The build needs Node 20 and pnpm");
  EXPECT_EQ(c, memory::parse_claim(memory::claim_text(c)));
  // Tokens are read as hex. The one that is not hex and the one with a minus are skipped, which
  // leaves 0xab and 1.
  EXPECT_EQ((memory::Claim{0xabU, 0x1U}), memory::parse_claim("+ab zz 1 -2"));
  EXPECT_TRUE(memory::same_claim(c, memory::claim("the build needs node 20, and pnpm")));
  EXPECT_FALSE(memory::same_claim(c, memory::claim("The build never needs Node 20 and pnpm")));
  // Two empty claims do not agree, so texts that yield nothing are not taken for the same
  // statement.
  EXPECT_FALSE(memory::same_claim({}, {}));
}

TEST(MemoryText, PhrasesMatchWholeWords) {
  EXPECT_TRUE(memory::has_phrase("Use it", {"use"}));
  EXPECT_FALSE(memory::has_phrase("reuse it", {"use"}));
  EXPECT_TRUE(memory::has_phrase("no, need to remove", {"need to remove"}));
}

}  // namespace
