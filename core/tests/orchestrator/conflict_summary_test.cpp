/*
 * Checks the sentence that sums up a conflict from its three counts, in English and in
 * translation.
 */
#include <gtest/gtest.h>

#include "core/proto/conflicts.h"
#include "tests/support/lang.h"

namespace {

intel::Conflict counts(std::uint32_t hunks, std::uint32_t deleted, std::uint32_t binary) {
  intel::Conflict c;
  c.hunks = hunks;
  c.deleted = deleted;
  c.binary = binary;
  return c;
}

TEST(ConflictSummary, ItemsKeepTheirNumberUnlessAlone) {
  const struct {
    std::uint32_t hunks, deleted, binary;
    // A lone deletion or binary drops its number, while a lone hunk keeps it. Counts of zero are
    // left out, but when all three are zero the text still says "1 hunk".
    const char* text;
  } cases[] = {
      {1, 0, 0, "1 hunk"},
      {0, 1, 0, "deleted on one side"},
      {0, 0, 1, "binary"},
      {2, 1, 1, "2 hunks, 1 deleted on one side and 1 binary"},
      {0, 1, 3, "1 deleted on one side and 3 binaries"},
      {0, 0, 0, "1 hunk"},
      {3, 2, 0, "3 hunks and 2 deleted on one side"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, counts(c.hunks, c.deleted, c.binary).summary());
}

TEST(ConflictSummary, ItemsAndTheirJoinAreTranslated) {
  // in_lang runs the lambda under the given language, so summary() must be called inside it.
  EXPECT_EQ("2 trechos, 1 apagado de um lado e 1 binário",
            test_support::in_lang(i18n::Lang::PtBr, [] { return counts(2, 1, 1).summary(); }));
  EXPECT_EQ("binario", test_support::in_lang(i18n::Lang::Es, [] { return counts(0, 0, 1).summary(); }));
}

}  // namespace
