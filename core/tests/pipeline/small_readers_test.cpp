// The small readers other features use: versions, durations, key chords
// and numeric table columns.
#include <gtest/gtest.h>

#include "core/awake/duration.h"
#include "core/show/table.h"
#include "core/version_text.h"

namespace {

using version_text::Version;

// Leading blanks and v's are skipped. A part that is no number reads as 0, so "4.x" is {4, 0}, and
// "2-" gives an empty suffix, which differs from none.
TEST(VersionText, NumbersAndSuffix) {
  EXPECT_EQ((Version{{1, 2, 3}, "rc.1+build"}), version_text::parse("  vv1.2.3-rc.1+build \n"));
  EXPECT_EQ((Version{{4, 0}, std::nullopt}), version_text::parse("4.x"));
  EXPECT_EQ((Version{{2}, ""}), version_text::parse("2-"));
  // Twenty nines overflow 64 bits. That part becomes 0 and the 7 after it is still read.
  EXPECT_EQ((Version{{0, 7}, "1"}), version_text::parse("99999999999999999999.7+1"));
  EXPECT_EQ((Version{{0}, std::nullopt}), version_text::parse(""));
}

TEST(AwakeDuration, DigitsOrOneSentence) {
  EXPECT_EQ(90u, *awake::duration_number("90m", "90"));
  EXPECT_EQ(5u, *awake::duration_number("+5h", "+5"));
  EXPECT_EQ("For more than 24 h, use: voro awake always",
            awake::duration_number("x", std::string(25, '9')).error().message());
  // The message quotes the first argument, trimmed, not the digits that failed.
  for (const char* digits : {"", "+", "-", "4a", "-4"}) {
    EXPECT_EQ("Couldn't read “4ah”: use 90m, 2h or 2h30.", awake::duration_number("  4ah \n", digits).error().message())
        << digits;
  }
}

TEST(ShowNumericColumns, EveryFilledCellANumber) {
  const std::vector<std::vector<std::string>> rows{
      {"12", "12", "", "x"},
      {"", "word"},
      {"1,5", "3", "", "4"},
  };
  // Column 0 passes because its blank is skipped and "1,5" counts as a number. Column 2 has only
  // blanks, so it is false.
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), show::numeric_columns(rows, 0, 4));
  EXPECT_EQ((std::vector<bool>{false, false}), show::numeric_columns(rows, 2, 4));
  EXPECT_EQ((std::vector<bool>{false, false}), show::numeric_columns({}, 0, 2));
}

}  // namespace
