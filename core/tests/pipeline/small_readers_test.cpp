// The small readers other features use: versions, durations, key chords,
// reset times and numeric table columns.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "core/awake/duration.h"
#include "core/limits_reset.h"
#include "core/show/table.h"
#include "core/version_text.h"

namespace {

using version_text::Version;

TEST(VersionText, NumbersAndSuffix) {
  EXPECT_EQ((Version{{1, 2, 3}, "rc.1+build"}), version_text::parse("  vv1.2.3-rc.1+build \n"));
  EXPECT_EQ((Version{{4, 0}, std::nullopt}), version_text::parse("4.x"));
  EXPECT_EQ((Version{{2}, ""}), version_text::parse("2-"));
  EXPECT_EQ((Version{{0, 7}, "1"}), version_text::parse("99999999999999999999.7+1"));
  EXPECT_EQ((Version{{0}, std::nullopt}), version_text::parse(""));
}

TEST(AwakeDuration, DigitsOrOneSentence) {
  EXPECT_EQ(90u, *awake::duration_number("90m", "90"));
  EXPECT_EQ(5u, *awake::duration_number("+5h", "+5"));
  EXPECT_EQ("For more than 24 h, use: voro awake always",
            awake::duration_number("x", std::string(25, '9')).error().message());
  for (const char* digits : {"", "+", "-", "4a", "-4"}) {
    EXPECT_EQ("Couldn't read “4ah”: use 90m, 2h or 2h30.", awake::duration_number("  4ah \n", digits).error().message())
        << digits;
  }
}

// Runs the reset-time reader in the time zone `tz` (the test owns its process).
class ResetCandidate : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Milliseconds of a local wall-clock time in the zone under test.
  static std::uint64_t local_ms(int year, int month, int day, int hour) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return static_cast<std::uint64_t>(mktime(&t)) * 1000;
  }
};

TEST_P(ResetCandidate, AroundNewYear) {
  const unsigned six_am = 6 * 60;
  EXPECT_EQ(local_ms(2027, 1, 1, 6), limits::reset_candidate(1, 1, six_am, local_ms(2026, 12, 31, 23)));
  EXPECT_EQ(local_ms(2027, 1, 1, 6), limits::reset_candidate(1, 1, six_am, local_ms(2027, 1, 2, 5)));
  EXPECT_EQ(local_ms(2028, 1, 1, 6), limits::reset_candidate(1, 1, six_am, local_ms(2027, 1, 2, 7)));
  // 31 June runs on into 1 July.
  EXPECT_EQ(local_ms(2027, 7, 1, 6), limits::reset_candidate(6, 31, six_am, local_ms(2027, 3, 1, 12)));
}

INSTANTIATE_TEST_SUITE_P(TwoZones, ResetCandidate, ::testing::Values("UTC0", "BRT3", "JST-9"));

TEST(ShowNumericColumns, EveryFilledCellANumber) {
  const std::vector<std::vector<std::string>> rows{
      {"12", "12", "", "x"},
      {"", "word"},
      {"1,5", "3", "", "4"},
  };
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), show::numeric_columns(rows, 0, 4));
  EXPECT_EQ((std::vector<bool>{false, false}), show::numeric_columns(rows, 2, 4));
  EXPECT_EQ((std::vector<bool>{false, false}), show::numeric_columns({}, 0, 2));
}

}  // namespace
