/*
 * Checks how free text becomes a slug: accented Latin letters fold to plain lower case, each run
 * of other characters between kept ones becomes a single dash, dashes at the ends go, and a text
 * with nothing left gives "agent".
 */
#include "core/slug.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Slug, FoldsKeepsAsciiAndJoinsRuns) {
  struct Case {
    std::string text;
    const char* slug;
  };
  const Case cases[] = {
      {"My Project", "my-project"},
      {"  Hello, World!  ", "hello-world"},
      {"Ação rápida", "acao-rapida"},
      {"v2.0_beta", "v2-0-beta"},
      {"Ünïcödé", "unicode"},
      {"Straße", "stra-e"},
      {"a - b", "a-b"},
      {"\u2014", "agent"},
      {"  Héllo, Wörld! ", "hello-world"},
      {"Ça va? ÅNGSTRÖM", "ca-va-angstrom"},
      {"İstanbul", "istanbul"},
      {"a__b--c", "a-b-c"},
      {"日本語abc", "abc"},
      {"straße", "stra-e"},
      {"a\xFF" "b", "a-b"},
      {"", "agent"},
      {"!!! ???", "agent"},
      {"ß", "agent"},
      // A lone combining mark is not a letter to keep.
      {"x\xCC\x81y", "x-y"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.slug, text::slug(c.text)) << c.text;
}

TEST(Slug, StopsAtFortyAndDropsTheTrailingDash) {
  EXPECT_EQ(std::string(40, 'a'), text::slug(std::string(50, 'a')));
  // The dash written as the 40th character is trimmed, leaving 39.
  EXPECT_EQ(std::string(39, 'b'), text::slug(std::string(39, 'b') + " and more"));
  // The cut falls inside the last word: 38 letters, the dash and one d make 40, and the second d
  // is dropped.
  EXPECT_EQ(std::string(38, 'c') + "-d", text::slug(std::string(38, 'c') + " dd"));
}

}  // namespace
