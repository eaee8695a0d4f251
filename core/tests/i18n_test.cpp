/*
 * Checks the translation layer from language codes to finished text: a code or a settings file
 * gives a language, an English text finds its row, and placeholders are filled after that. Lookups
 * use the language in force, which a test sets through in_lang around one call or through
 * set_thread_override, which it must clear again. On systems other than macOS, a lookup also swaps
 * the word Mac for the local word for a computer. The last test walks core_table itself, so a new
 * row is checked without adding a case.
 */
#include "core/i18n.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

using test_support::in_lang;

// Only the part before the first hyphen or underscore decides, with case and outer spaces ignored,
// so "pt_PT" and "PT-br" both give PtBr. It must match whole: "esp" is not Spanish, and "-es"
// fails because its first part is empty.
TEST(I18nFromCode, RecognisesTheThreeLanguages) {
  struct Case { const char* text; std::optional<i18n::Lang> want; };
  const Case cases[] = {
      {"pt_PT", i18n::Lang::PtBr}, {"PT-br", i18n::Lang::PtBr}, {"EN-us", i18n::Lang::En},
      {"  es  ", i18n::Lang::Es},  {"esp", std::nullopt},        {"de", std::nullopt},
      {"", std::nullopt},          {"pt-", i18n::Lang::PtBr},    {"-es", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, i18n::from_code(c.text));
  }
}

TEST(I18nTranslate, LooksUpByEnglishAndFillsAfter) {
  // The key is the English text with its placeholder still in it, so the row has to be found
  // before 5 replaces %{n}.
  EXPECT_EQ("hace 5 min", in_lang(i18n::Lang::Es, [] { return i18n::translate("%{n} min ago", {{"n", 5}}); }));
  EXPECT_EQ("há 5 min", in_lang(i18n::Lang::PtBr, [] { return i18n::translate("%{n} min ago", {{"n", 5}}); }));
  EXPECT_EQ("5 min ago", in_lang(i18n::Lang::En, [] { return i18n::translate("%{n} min ago", {{"n", 5}}); }));
  // A text with no row stays English in every language, still filled.
  EXPECT_EQ("no row 7", in_lang(i18n::Lang::Es, [] { return i18n::translate("no row %{x}", {{"x", 7}}); }));
}

// Whatever fill cannot resolve comes out as it went in: a name without a value, a lone percent
// sign, an unclosed brace.
TEST(I18nFill, LeavesUnknownAndMalformedPlaceholders) {
  EXPECT_EQ("x and %{b}", i18n::fill("%{a} and %{b}", {{"a", "x"}}));
  EXPECT_EQ("100%", i18n::fill("100%", {{"a", "x"}}));
  EXPECT_EQ("%{a", i18n::fill("%{a", {{"a", "x"}}));
  // Inserted values are not scanned again.
  EXPECT_EQ("%{b}!", i18n::fill("%{a}!", {{"a", "%{b}"}, {"b", "no"}}));
}

TEST(I18nJoinAnd, JoinsWithTranslatedLastJoiner) {
  // Lists of none or one need no joiner, so these two checks hold in whatever language is in
  // force.
  EXPECT_EQ("", i18n::join_and({}));
  EXPECT_EQ("a", i18n::join_and({"a"}));
  EXPECT_EQ("a, b and c", in_lang(i18n::Lang::En, [] { return i18n::join_and({"a", "b", "c"}); }));
  EXPECT_EQ("a, b y c", in_lang(i18n::Lang::Es, [] { return i18n::join_and({"a", "b", "c"}); }));
}

TEST(I18nTryTranslate, FallsBackThroughShorterCodes) {
  // The code loses its last part until one fits: "es-MX-x", then "es-MX", then "es", which has a
  // row.
  EXPECT_EQ("ahora", i18n::try_translate(i18n::core_table, "es-MX-x", "now").value_or("?"));
  // English gives no value, just like an unknown language, so the caller has to keep the key as
  // its own fallback.
  EXPECT_FALSE(i18n::try_translate(i18n::core_table, "en", "now"));
  EXPECT_FALSE(i18n::try_translate(i18n::core_table, "de", "now"));
}

TEST(I18nSettings, ReadsTheLanguageKey) {
  // One home serves every case. Each write replaces settings.json and the next from_settings must
  // show the new value, so a result kept from an earlier call would fail here.
  test_support::TempHome home;
  struct Case { const char* file; i18n::Lang want; };
  // An unknown code, a value that is not text, a file that is not JSON and a root that is not an
  // object all end in English, not in an error.
  const Case cases[] = {
      {R"({"language":"pt_PT"})", i18n::Lang::PtBr}, {R"({"language":"  es  "})", i18n::Lang::Es},
      {R"({"language":"de"})", i18n::Lang::En},      {R"({"language":7})", i18n::Lang::En},
      {"not json", i18n::Lang::En},                  {R"(["language"])", i18n::Lang::En},
  };
  EXPECT_EQ(i18n::Lang::En, i18n::from_settings());  // no file at all
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    home.write("settings.json", c.file);
    EXPECT_EQ(c.want, i18n::from_settings());
  }
}

TEST(I18nMachineWords, OffMacOsTheMachineIsAComputer) {
  using i18n::Lang;
  struct Case {
    const char* text;
    Lang lang;
    const char* shown;
  };
  const Case cases[] = {
      {"Sign out of Voro Cloud on this Mac", Lang::En, "Sign out of Voro Cloud on this computer"},
      {"the Mac's own AI could not answer", Lang::En, "the computer's own AI could not answer"},
      {"El Mac se durmió con batería", Lang::Es, "El ordenador se durmió con batería"},
      {"Perdida: o Mac estava dormindo às %{time}", Lang::PtBr, "Perdida: o computador estava dormindo às %{time}"},
      // A sentence that opens with the word opens with a capital.
      {"Mac model: ready. Mac asleep\nMac", Lang::En, "Computer model: ready. Computer asleep\nComputer"},
      {"Mac", Lang::Es, "Ordenador"},
      // Apple's names and words that only hold the letters stay.
      {"the Mac App Store and Mac Catalyst on macOS", Lang::En, "the Mac App Store and Mac Catalyst on macOS"},
      {"an iMac, a MacBook, Machines, MacOS", Lang::En, "an iMac, a MacBook, Machines, MacOS"},
      {"la Macarena", Lang::Es, "la Macarena"},
      {"", Lang::En, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shown, i18n::machine_words(c.text, c.lang, i18n::Os::Other));
    // On macOS the same text must come back unchanged, so a row only has to state the reworded
    // form.
    EXPECT_EQ(c.text, i18n::machine_words(c.text, c.lang, i18n::Os::MacOs));
  }
}

// A lookup names the machine in the language of the text it found, and
// never rewords a filled value.
TEST(I18nMachineWords, ALookupNamesTheMachineBeforeFilling) {
  // translate takes no Os argument and follows kThisOs, so this test cannot run on macOS. The test
  // above passes the Os in and covers both sides anywhere.
  if (i18n::kThisOs == i18n::Os::MacOs) GTEST_SKIP() << "macOS keeps the Mac";
  // Spanish stays in force until the clear below. The checks between are EXPECT, which goes on
  // after a failure; an ASSERT would return early and leave the override set for later tests on
  // this thread.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("El ordenador se durmió con batería", i18n::translate("The Mac slept on battery"));
  EXPECT_EQ("Mac Notes no está instalado en este ordenador",
            i18n::translate("%{name} is not installed on this Mac", {{"name", "Mac Notes"}}));
  // A text without a Spanish row stays English, with the English word.
  EXPECT_EQ("no row on this computer", i18n::translate("no row on this Mac"));
  i18n::clear_thread_override();
  EXPECT_EQ("The computer slept on battery", i18n::translate("The Mac slept on battery"));
}

// Every translation must carry exactly the placeholders of its English key,
// or a filled text would lose or show a raw value.
TEST(I18nTables, TranslationsKeepTheirPlaceholders) {
  for (const i18n::Table* table : {&i18n::core_table}) {
    for (std::size_t i = 0; i < table->size; ++i) {
      const i18n::Row& row = table->rows[i];
      SCOPED_TRACE(std::string(row.en));
      EXPECT_EQ(i18n::placeholders(row.en), i18n::placeholders(row.es));
      EXPECT_EQ(i18n::placeholders(row.en), i18n::placeholders(row.pt));
      // Strictly rising keys rule out a duplicate as well as a row out of place. The first row has
      // no predecessor, so the comparison starts at the second.
      if (i > 0) {
        EXPECT_LT(table->rows[i - 1].en, row.en);
      }
    }
  }
}

}  // namespace
