/*
 * Checks how instants and spans of time become text and how text becomes time again: elapsed
 * times, durations, local clock and calendar labels, daily schedules, typed durations and ISO 8601
 * stamps. Instants and spans are unsigned 64-bit milliseconds, instants counted from 1970, so the
 * tables include values that would wrap below zero or overflow. Tests of local time first set a
 * `Zone` and only then build their instants with `local`, because both `local` and the code under
 * test read the zone in force. Texts in another language are produced inside `in_lang`; the others
 * are expected in English.
 */
#include "core/times.h"

#include <ctime>
#include <thread>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"
#include "tests/support/zone.h"

namespace {

using test_support::in_lang;

constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;

// Central European time with its daylight-saving rules, written out so the
// tests need no time zone database.
constexpr const char* kMadrid = "CET-1CEST,M3.5.0,M10.5.0/3";

using test_support::Zone;

// The instant of a local date and time in the current zone.
std::uint64_t local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // tm counts years from 1900 and months from 0. Fields not set here must be zero, hence the
  // braces.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime find out whether summer time applies. With 0, summer dates would
  // come out an hour off.
  tm.tm_isdst = -1;
  // mktime reports failure as -1, which would turn into a huge number here, so use this only for
  // dates from 1970 on.
  return static_cast<std::uint64_t>(std::mktime(&tm)) * 1000;
}

// Runs `fn` on a fresh thread whose language is forced to `lang`.
TEST(TimesAgo, StopsAtDays) {
  struct Case { std::uint64_t elapsed; const char* want; };
  // "now" lasts until 45 seconds, after which the text says 1 min. Larger units are cut, not
  // rounded: a millisecond short of an hour is still 59 min. Days are the largest unit, so 400 of
  // them do not become a year.
  const Case cases[] = {
      {0, "now"},           {44'999, "now"},          {45'000, "1 min ago"},    {5 * kMin, "5 min ago"},
      {kHour - 1, "59 min ago"}, {kHour, "1 h ago"},   {kDay - 1, "23 h ago"},   {kDay, "1 d ago"},
      {400 * kDay, "400 d ago"},
  };
  // Late enough that subtracting 400 days does not go below zero.
  const std::uint64_t now = 1'000 * kDay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(c.want, times::ago(now - c.elapsed, now));
  }
  // Here `now` minus the instant would wrap to an enormous age, so a later instant must be handled
  // before subtracting.
  EXPECT_EQ("now", times::ago(now + kHour, now));  // in the future
}

TEST(TimesAgo, FollowsTheLanguage) {
  const std::uint64_t now = 1'000 * kDay;
  EXPECT_EQ("hace 5 min", in_lang(i18n::Lang::Es, [&] { return times::ago(now - 5 * kMin, now); }));
  EXPECT_EQ("há 2 d", in_lang(i18n::Lang::PtBr, [&] { return times::ago(now - 2 * kDay, now); }));
}

TEST(TimesDuration, RoundsToTheNearestMinute) {
  struct Case { std::uint64_t span; const char* want; };
  // Half a minute rounds up, so 3'570'000 ms, or 59.5 minutes, becomes 60 and is written "1 h"
  // without a "0 min". The largest value must not wrap to a short span when it is rounded.
  const Case cases[] = {
      {0, "less than 1 min"}, {29'999, "less than 1 min"}, {30'000, "1 min"},      {59 * kMin, "59 min"},
      {3'570'000, "1 h"},     {5'400'000, "1 h 30 min"},   {kDay + kMin, "24 h 1 min"},
      {UINT64_MAX, "5124095576030 h 25 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(c.want, times::duration(c.span));
  }
  EXPECT_EQ("menos de 1 min", in_lang(i18n::Lang::Es, [] { return times::duration(0); }));
}

TEST(TimesDurationShort, IsCompactAndUntranslated) {
  struct Case { std::uint64_t span; const char* want; };
  // Seconds are cut and disappear once there are hours: 2 h 5 min 59 s gives "2h 05m". Hours go on
  // past 24, and the smaller unit keeps two digits.
  const Case cases[] = {
      {0, "0s"},           {59'999, "59s"},           {60'000, "1m 00s"}, {5 * kMin + 7'000, "5m 07s"},
      {kHour, "1h 00m"},   {2 * kHour + 5 * kMin + 59'000, "2h 05m"}, {30 * kHour, "30h 00m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(c.want, times::duration_short(c.span));
  }
  EXPECT_EQ("5m 07s", in_lang(i18n::Lang::Es, [] { return times::duration_short(5 * kMin + 7'000); }));
}

// Indexes out of range go to the nearest end and do not wrap: month 12 is December, weekday 7 is
// Saturday and not Sunday. Months count from 0 and weekdays from Sunday as 0, as in tm.
TEST(TimesNames, ClampTheirIndexes) {
  EXPECT_EQ("Jan", times::month_short(-1));
  EXPECT_EQ("Jan", times::month_short(0));
  EXPECT_EQ("Dec", times::month_short(11));
  EXPECT_EQ("Dec", times::month_short(12));
  EXPECT_EQ("Sun", times::weekday_short(0));
  EXPECT_EQ("Sat", times::weekday_short(200));
  EXPECT_EQ("Friday", times::weekday_name(5));
  EXPECT_EQ("Saturday", times::weekday_name(7));
  EXPECT_EQ("ene", in_lang(i18n::Lang::Es, [] { return times::month_short(0); }));
  EXPECT_EQ("set.", in_lang(i18n::Lang::PtBr, [] { return times::month_short(8); }));
  EXPECT_EQ("mié", in_lang(i18n::Lang::Es, [] { return times::weekday_short(3); }));
  EXPECT_EQ("terça", in_lang(i18n::Lang::PtBr, [] { return times::weekday_name(2); }));
}

TEST(TimesLocal, ClockAndDatesUseTheLocalZone) {
  // Must come before the first call of `local`, which would otherwise use the zone of the machine.
  Zone zone(kMadrid);
  // The 59 seconds and 999 milliseconds show that the clock cuts to the minute and does not round
  // up to 09:06.
  const std::uint64_t at = local(2025, 3, 3, 9, 5, 59) + 999;  // a Monday
  // One minute before `next_year`. The pair shows that the year is written when the calendar year
  // differs, however near the two instants are.
  const std::uint64_t same_year = local(2025, 12, 31, 23, 59);
  const std::uint64_t next_year = local(2026, 1, 1, 0, 0);

  EXPECT_EQ("09:05", times::clock(at));
  EXPECT_EQ("08:05", times::clock(at - kHour));
  EXPECT_EQ("Mon 3", times::weekday_label(at));
  EXPECT_EQ("Mar 3", times::day_month(at, same_year));
  EXPECT_EQ("Mar 3, 2025", times::day_month(at, next_year));
  EXPECT_EQ("Mar 3, 2025", times::full_date(at));
  EXPECT_EQ("Monday, Mar 3", times::weekday_and_date(at, same_year));
  EXPECT_EQ("3 mar", in_lang(i18n::Lang::Es, [&] { return times::day_month(at, same_year); }));
  EXPECT_EQ("3 de mar. de 2025", in_lang(i18n::Lang::PtBr, [&] { return times::full_date(at); }));
  EXPECT_EQ("segunda, 3 de mar.", in_lang(i18n::Lang::PtBr, [&] { return times::weekday_and_date(at, same_year); }));
}

TEST(TimesDayAndTime, NamesNearbyDaysAndDatesBeyondAWeek) {
  Zone zone(kMadrid);
  // Summer time begins on Sunday 30 March 2025, so its next day is 23 hours away.
  const std::uint64_t now = local(2025, 3, 30, 12, 0);
  struct Case { std::uint64_t at; const char* want; };
  // Days are counted on the calendar: midnight on the 31st is only 23 hours after midnight on the
  // 30th, and dividing by 24 hours would call it today. Up to six days either way get a weekday;
  // at seven the weekday would be that of today, so the date is written instead.
  const Case cases[] = {
      {local(2025, 3, 30, 14, 5), "today at 14:05"},
      {local(2025, 3, 29, 23, 59), "yesterday at 23:59"},
      {local(2025, 3, 31, 0, 0), "tomorrow at 00:00"},
      {local(2025, 3, 31, 23, 30), "tomorrow at 23:30"},
      {local(2025, 4, 5, 8, 0), "Sat 5 at 08:00"},
      {local(2025, 3, 24, 8, 0), "Mon 24 at 08:00"},
      {local(2025, 4, 6, 8, 0), "Apr 6 at 08:00"},
      {local(2025, 3, 23, 8, 0), "Mar 23 at 08:00"},
      {local(2024, 12, 31, 8, 0), "Dec 31, 2024 at 08:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, times::day_and_time(c.at, now));
  }
  // Summer time ends on Sunday 26 October 2025, a day of 25 hours.
  EXPECT_EQ("tomorrow at 00:30", times::day_and_time(local(2025, 10, 27, 0, 30), local(2025, 10, 26, 0, 0)));
  EXPECT_EQ("hoy a las 14:05",
            in_lang(i18n::Lang::Es, [&] { return times::day_and_time(local(2025, 3, 30, 14, 5), now); }));
}

TEST(TimesSchedule, FindsTheLocalTimeBeforeAndAfterNow) {
  Zone zone(kMadrid);
  // Times of day are given as minutes since local midnight, here 570.
  const std::uint16_t nine_thirty = 9 * 60 + 30;
  const std::uint64_t at_it = local(2025, 3, 29, 9, 30);

  // `last_local` accepts the present instant and `next_local` does not. Stepping from one
  // scheduled time with `next_local` therefore reaches the following day instead of returning the
  // same instant.
  EXPECT_EQ(at_it, times::last_local(nine_thirty, at_it));
  EXPECT_EQ(local(2025, 3, 28, 9, 30), times::last_local(nine_thirty, at_it - 1'000));
  EXPECT_EQ(local(2025, 3, 30, 9, 30), times::next_local(nine_thirty, at_it));
  EXPECT_EQ(at_it, times::next_local(nine_thirty, at_it - 1'000));
  // Across the change to summer time the next 09:30 is 23 hours away.
  EXPECT_EQ(at_it + 23 * kHour, times::next_local(nine_thirty, at_it));

  // The arguments are a number of days from the local day of the instant, then minutes from that
  // day's midnight: 29 March plus 3 days is 1 April, and 15 minutes give 00:15.
  EXPECT_EQ(local(2025, 4, 1, 0, 15), times::local_at(at_it, 3, 15));
  EXPECT_EQ(local(2025, 3, 30, 1, 0), times::local_at(at_it, 0, 25 * 60));  // spills into the next day
  EXPECT_EQ(local(2025, 2, 27, 12, 0), times::local_at(at_it, -30, 12 * 60));
  // An instant before 1970 cannot be held in an unsigned number, so the result stops at 0.
  EXPECT_EQ(0u, times::local_at(0, -2, 0));  // before 1970
}

TEST(TimesParseDuration, ReadsKeepAwakeSpans) {
  struct Case { const char* text; std::uint64_t want; };
  // A number without a unit is read as minutes only after hours, as in "2h30" or "+1hr+5". Case,
  // spaces and plus signs make no difference, and exactly 24 hours is still allowed.
  const Case cases[] = {
      {"90m", 90 * kMin},         {"90 min", 90 * kMin}, {"1 hour 30 minutes", 90 * kMin},
      {"2h", 2 * kHour},          {"2h30", 150 * kMin},  {"2H 30M", 150 * kMin},
      {"  45 mins\t", 45 * kMin}, {"+1hr+5", 65 * kMin}, {"3 hrs", 3 * kHour},
      {"24h", kDay},              {"23h59m", kDay - kMin}, {"1440m", kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = times::parse_duration(c.text);
    // Stops the test before `*got` is read from a failed result.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(c.want, *got);
  }
}

TEST(TimesParseDuration, RefusesWithFixedTexts) {
  const std::string over = "For more than 24 h, use: voro awake always";
  struct Case { const char* text; std::string error; };
  // The quoted text is trimmed but keeps its case, so " 1.5H " is shown as “1.5H”. After hours the
  // minutes must stay below 60: "1h90m" is refused although "90m" is fine. Numbers too long for 64
  // bits count as too long a time, not as unreadable.
  const Case cases[] = {
      {"90", "Couldn't read “90”: use 90m, 2h or 2h30."},
      {" 1.5H ", "Couldn't read “1.5H”: use 90m, 2h or 2h30."},
      {"h30", "Couldn't read “h30”: use 90m, 2h or 2h30."},
      {"0m", "Couldn't read “0m”: use 90m, 2h or 2h30."},
      {"0h0", "Couldn't read “0h0”: use 90m, 2h or 2h30."},
      {"1h90m", "Couldn't read “1h90m”: use 90m, 2h or 2h30."},
      {"-5m", "Couldn't read “-5m”: use 90m, 2h or 2h30."},
      {"+m", "Couldn't read “+m”: use 90m, 2h or 2h30."},
      {"2h30s", "Couldn't read “2h30s”: use 90m, 2h or 2h30."},
      {"", "Couldn't read “”: use 90m, 2h or 2h30."},
      {"25h", over},
      {"24h1m", over},
      {"1441m", over},
      {"99999999999999999999h", over},
      {"1h99999999999999999999m", over},
      {"1000000000000000h", over},  // fits as minutes, overflows as milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = times::parse_duration(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(c.error, got.error().text());
  }
  // The texts stay English whatever the language.
  EXPECT_EQ(over, in_lang(i18n::Lang::Es, [] { return times::parse_duration("25h").error().text(); }));
}

TEST(TimesNowMs, ReadsTheWallClock) {
  // time() gives whole seconds, so `now` can be nearly 1000 ms ahead with no delay at all; the
  // 2'000 below leaves room for that and about one second more.
  std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
  std::uint64_t now = times::now_ms();
  EXPECT_LE(before, now);
  EXPECT_GT(before + 2'000, now);
}

}  // namespace

namespace {

TEST(TimesIso8601, ReadsTheFormsTheRegistryWrites) {
  struct Case {
    const char* text;
    // Optional because 0 is a valid instant, the start of 1970, and cannot stand for a failure.
    std::optional<std::uint64_t> want;
  };
  const std::uint64_t base = 1749132187000;  // 2025-06-05T14:03:07Z
  // A fraction counts to the millisecond: .123456 adds 123 and .5 adds 500. A stamp without a zone
  // is read as UTC, and an offset is subtracted, so 16:03:07+02:00 is 14:03:07 UTC. Second 60 is
  // allowed for leap seconds and lands on the next minute, 53 seconds after `base`; 61 is refused.
  const Case cases[] = {
      {"2025-06-05T14:03:07Z", base},
      {"  2025-06-05T14:03:07z \n", base},
      {"2025-06-05T14:03:07.123456Z", base + 123},
      {"2025-06-05T14:03:07.5Z", base + 500},
      {"2025-06-05T14:03:07", base},
      {"2025-06-05 14:03:07Z", base},
      {"2025-06-05T14:03Z", base - 7000},
      {"2025-06-05T16:03:07+02:00", base},
      {"2025-06-05T16:03:07+0200", base},
      {"2025-06-05T12:33:07-01:30", base},
      {"2025-06-05T14:03:60Z", base + 53000},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:30:00+01:00", std::nullopt},  // before 1970 in UTC
      {"2025-06-05", std::nullopt},
      {"2025-13-05T14:03:07Z", std::nullopt},
      {"2025-00-05T14:03:07Z", std::nullopt},
      {"2025-06-32T14:03:07Z", std::nullopt},
      {"2025-06-05T24:00:00Z", std::nullopt},
      {"2025-06-05T14:60:00Z", std::nullopt},
      {"2025-06-05T14:03:61Z", std::nullopt},
      {"2025-06-05T14:03:07.Z", base},  // an empty fraction pads to 000
      {"2025-06-05T14:03:07+2", std::nullopt},
      {"2025-06-05T14:03:07 UTC", std::nullopt},
      {"2025/06/05T14:03:07Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, times::parse_iso8601(c.text)) << c.text;
}

}  // namespace
