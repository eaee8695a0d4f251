/*
 * Checks the rules that decide when a routine runs, mostly by comparing them with a slow but
 * simple reference. walk_daily steps through local time minute by minute and records where each
 * wall minute falls, and schedule::next and schedule::previous must give the same instants across
 * clock changes. Instants are milliseconds since the epoch, while times of day are minutes after
 * local midnight, so a test must set its Zone before it asks for either. The rest covers
 * validation, wording, the run history and the parsing of typed times and dates.
 */
#include "core/schedule/schedule.h"

#include <ctime>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/times.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"
#include "tests/support/zone.h"

namespace {

constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 60 * kMin;
constexpr std::uint64_t kDay = 24 * kHour;

using proto::When;

using test_support::has_zone;
using test_support::Zone;

std::uint64_t utc(int year, int month, int day, int hour, int minute) {
  return test_support::utc_ms(year, month, day, hour, minute);
}

// Local wall minutes of the day at an instant.
int wall_minute(std::uint64_t at) {
  // Instants are in milliseconds and time_t is in seconds.
  std::time_t s = static_cast<std::time_t>(at / 1000);
  std::tm tm{};
  localtime_r(&s, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// Where each wall minute falls each day, found by walking every minute: the
// first instant that shows it; on a day whose clock jumps over it, the same
// distance past the jump (02:30 in a skipped hour is 03:30).
std::vector<std::vector<std::uint64_t>> walk_daily(const std::vector<int>& minutes, std::uint64_t from,
                                                   std::uint64_t to) {
  std::vector<std::vector<std::uint64_t>> found(minutes.size());
  // Everything starts as seen, so the first local day yields nothing. It may begin in the middle,
  // and a minute that passed before from would look skipped.
  std::vector<bool> seen(minutes.size(), true);
  int day = -1;
  int before = -1;
  for (std::uint64_t t = from; t < to; t += kMin) {
    std::time_t s = static_cast<std::time_t>(t / 1000);
    std::tm tm{};
    localtime_r(&s, &tm);
    const int wall = tm.tm_hour * 60 + tm.tm_min;
    // The day is told by the date and not by the clock running backwards, so a repeated hour stays
    // in the same day and does not count twice.
    if (tm.tm_yday != day) {
      // A day's walk starts at its first instant; the first day may be partial.
      if (day != -1) seen.assign(minutes.size(), false);
      day = tm.tm_yday;
      // One below minute 0, so that a jump at midnight is seen as a gap too. In São Paulo the day
      // can open at 01:00: for minute 30 the distance is 30 - (-1) - 1 = 30, which gives 01:30.
      before = -1;
    }
    for (std::size_t i = 0; i < minutes.size(); ++i) {
      const int minute = minutes[i];
      if (seen[i]) continue;
      if (wall == minute) {
        found[i].push_back(t);
        seen[i] = true;
      } else if (before < minute && wall > minute && wall != before + 1) {
        // Berlin in March goes from minute 119 straight to 180. For minute 150 the distance is 150
        // - 119 - 1 = 30, so the instant is 30 minutes after the one that shows 03:00.
        found[i].push_back(t + static_cast<std::uint64_t>(minute - before - 1) * kMin);
        seen[i] = true;
      }
    }
    before = wall;
  }
  return found;
}

// The year is the first of the two that are walked. Besides the minutes near a change, each zone
// also has 09:00 as an ordinary time.
struct ZoneCase {
  const char* zone;
  int year;
  std::vector<int> minutes;  // wall times inside or around the changes
};

const ZoneCase kZones[] = {
    {"Europe/Berlin", 2024, {150, 120, 180, 9 * 60}},          // 02:30 skipped in March, repeated in October
    {"Australia/Lord_Howe", 2024, {135, 105, 120, 9 * 60}},    // half-hour changes at 02:00
    {"America/Sao_Paulo", 2018, {30, 23 * 60 + 30, 0, 9 * 60}},  // changes at midnight
};

TEST(ScheduleNext, MatchesAMinuteWalkOverTwoYears) {
  for (const ZoneCase& c : kZones) {
    if (!has_zone(c.zone)) GTEST_SKIP() << "no time zone data for " << c.zone;
    SCOPED_TRACE(c.zone);
    // Set before the walk, because walk_daily reads the process's local zone through localtime_r.
    Zone zone(c.zone);
    const std::uint64_t from = utc(c.year, 1, 1, 0, 0);
    const std::uint64_t to = utc(c.year + 2, 1, 1, 0, 0);
    std::vector<std::vector<std::uint64_t>> walked = walk_daily(c.minutes, from, to);
    for (std::size_t m = 0; m < c.minutes.size(); ++m) {
      SCOPED_TRACE(c.minutes[m]);
      const When daily = When::Daily{static_cast<std::uint16_t>(c.minutes[m])};
      const std::vector<std::uint64_t>& want = walked[m];
      // Two years hold at least 730 days. This guards against a walk that found too little and
      // would make the comparison pass with hardly any cases.
      ASSERT_GT(want.size(), 700u);
      // next looks strictly after the given instant, so starting 1 ms earlier makes the first
      // occurrence the first answer. After that each answer is the start of the next question.
      std::uint64_t at = want.front() - 1;
      for (std::size_t i = 0; i < want.size(); ++i) {
        std::optional<std::uint64_t> got = schedule::next(daily, at);
        ASSERT_TRUE(got);
        ASSERT_EQ(want[i], *got) << "occurrence " << i;
        // Half an hour later the last occurrence must still be the same one. On Lord Howe in April
        // that is exactly when 01:45 shows again, and the repeat must not count as a new
        // occurrence.
        ASSERT_EQ(want[i], schedule::previous(daily, *got + kHour / 2).value_or(0)) << "occurrence " << i;
        at = *got;
      }
    }
  }
}

// An Every rule fires once per distinct instant, also in the hours that a
// change skips or repeats: the walk of each of its minutes, merged.
TEST(ScheduleNext, EveryRuleMatchesTheWalkAroundChanges) {
  struct Window {
    const char* zone;
    std::uint64_t from;
  };
  const Window windows[] = {
      {"Europe/Berlin", utc(2024, 3, 29, 0, 0)},       {"Europe/Berlin", utc(2024, 10, 25, 0, 0)},
      {"Australia/Lord_Howe", utc(2024, 4, 5, 0, 0)},  {"Australia/Lord_Howe", utc(2024, 10, 4, 0, 0)},
      {"America/Sao_Paulo", utc(2018, 2, 16, 0, 0)},   {"America/Sao_Paulo", utc(2018, 11, 2, 0, 0)},
  };
  std::vector<int> grid;
  for (int minute = 0; minute < 1440; minute += 15) grid.push_back(minute);
  // Every 15 minutes from 00:00 to 23:59 on all seven days, the same minutes as the grid.
  const When every = When::Every{15, 0, 1439, 127};
  for (const Window& w : windows) {
    if (!has_zone(w.zone)) GTEST_SKIP() << "no time zone data for " << w.zone;
    SCOPED_TRACE(std::string(w.zone) + " " + std::to_string(w.from));
    Zone zone(w.zone);
    // The set merges instants that coincide. When 02:30 is skipped it lands on 03:30, where the
    // grid has its own entry, so Berlin's short day has 92 instants instead of 96.
    std::set<std::uint64_t> want;
    for (const auto& list : walk_daily(grid, w.from, w.from + 5 * kDay)) want.insert(list.begin(), list.end());
    // More than about three days' worth, so that the change itself and ordinary days around it are
    // compared.
    ASSERT_GT(want.size(), 3 * 90u);
    std::uint64_t at = *want.begin() - 1;
    for (std::uint64_t t : want) {
      ASSERT_EQ(t, schedule::next(every, at));
      at = t;
    }
  }
}

TEST(TimesLocalAt, TakesTheEarlierRepeatedAndTheTimeAfterTheGap) {
  struct Case {
    const char* zone;
    std::uint64_t day;  // any instant of the local day
    std::uint16_t minute;
    std::uint64_t want;
  };
  // The expected instants are in UTC. For Lord Howe in October, 02:15 lies 15 minutes into the gap
  // and becomes 02:45; at 11 hours ahead of UTC that is 15:45 on the day before.
  const Case cases[] = {
      // Berlin: 02:30 does not exist on 31 March 2024 and comes twice on 27 October.
      {"Europe/Berlin", utc(2024, 3, 31, 10, 0), 150, utc(2024, 3, 31, 1, 30)},
      {"Europe/Berlin", utc(2024, 10, 27, 10, 0), 150, utc(2024, 10, 27, 0, 30)},
      // Lord Howe: 02:00 to 02:30 is skipped on 6 October, 01:30 to 02:00 repeated on 7 April.
      {"Australia/Lord_Howe", utc(2024, 10, 6, 2, 0), 135, utc(2024, 10, 5, 15, 45)},
      {"Australia/Lord_Howe", utc(2024, 4, 7, 2, 0), 105, utc(2024, 4, 6, 14, 45)},
      // São Paulo: midnight to 01:00 is skipped on 4 November 2018; 23:00 to
      // midnight came twice on 17 February 2018.
      {"America/Sao_Paulo", utc(2018, 11, 4, 15, 0), 30, utc(2018, 11, 4, 3, 30)},
      {"America/Sao_Paulo", utc(2018, 2, 17, 15, 0), 23 * 60 + 30, utc(2018, 2, 18, 1, 30)},
  };
  for (const Case& c : cases) {
    if (!has_zone(c.zone)) GTEST_SKIP() << "no time zone data for " << c.zone;
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.minute));
    Zone zone(c.zone);
    // Ask twice: mktime's answer for a repeated time once depended on its previous call.
    EXPECT_EQ(c.want, times::local_at(c.day, 0, c.minute));
    // An hour later is still the same local day in each of these cases, so the answer must not
    // move.
    EXPECT_EQ(c.want, times::local_at(c.day + kHour, 0, c.minute));
  }
}

TEST(ScheduleRules, FindTheirOccurrences) {
  if (!has_zone("Europe/Berlin")) GTEST_SKIP();
  Zone zone("Europe/Berlin");
  const std::uint64_t monday_0830 = utc(2025, 6, 2, 6, 30);  // Monday 2 June 2025, 08:30 local

  // 510 is 08:30. next excludes the given instant and previous includes it, so at exactly 08:30
  // the two give different days.
  const When daily = When::Daily{510};
  EXPECT_EQ(monday_0830, schedule::next(daily, monday_0830 - 1'000));
  EXPECT_EQ(monday_0830 + kDay, schedule::next(daily, monday_0830));
  EXPECT_EQ(monday_0830, schedule::previous(daily, monday_0830));

  // The first number is a set of days in which Sunday is 1, Monday 2 and so on up to Saturday 64.
  // Asking on Monday at 08:30 or a day later gives the same following Monday.
  const When monday = When::Weekly{2, 510};
  EXPECT_EQ(monday_0830 + 7 * kDay, schedule::next(monday, monday_0830));
  EXPECT_EQ(monday_0830 + 7 * kDay, schedule::next(monday, monday_0830 + kDay));
  // With no day chosen there is no occurrence in either direction, and the search has to end with
  // nothing.
  const When never = When::Weekly{0, 510};
  EXPECT_FALSE(schedule::next(never, monday_0830));
  EXPECT_FALSE(schedule::previous(never, monday_0830));

  // From 09:00 to 17:00 with both ends included: 480 / 30 + 1 = 17.
  EXPECT_EQ(17u, schedule::occurrences(When::Every{30, 540, 1020, 127}, monday_0830, 0).size());
  const std::uint64_t five_pm = utc(2025, 6, 2, 15, 0);
  // One millisecond after the last run of the day, the next is 09:00 on Tuesday, not 17:30.
  EXPECT_EQ(utc(2025, 6, 3, 7, 0), schedule::next(When::Every{30, 540, 1020, 127}, five_pm + 1));
  // Steps count from the start of the window: 09:00 and 09:45 fit, and 10:30 would be past the end
  // at 10:00.
  std::vector<std::uint64_t> two = schedule::occurrences(When::Every{45, 540, 600, 127}, monday_0830, 0);
  EXPECT_EQ((std::vector<std::uint64_t>{utc(2025, 6, 2, 7, 0), utc(2025, 6, 2, 7, 45)}), two);
  // An end beyond midnight does not spill into the next day. The runs go from 00:30 to 23:30,
  // although 1500 would leave room for one at 1470.
  std::vector<std::uint64_t> late = schedule::occurrences(When::Every{60, 30, 1500, 127}, monday_0830, 0);
  EXPECT_EQ(24u, late.size());
  EXPECT_EQ(23 * 60 + 30, wall_minute(late.back()));
  // Offset 8 from 28 June lands on 6 July.
  EXPECT_EQ(utc(2025, 7, 6, 6, 30), schedule::occurrences(daily, utc(2025, 6, 28, 10, 0), 8).front());
}

TEST(ScheduleRules, NextRunRestsOnTheBase) {
  Zone zone("Europe/Berlin");
  const std::uint64_t ten = utc(2025, 6, 2, 8, 0);
  // Created at exactly 10:00 with a rule for 10:00, so the first run is tomorrow's and not the
  // moment of creation.
  proto::Schedule routine = schedule::make({}, When::Daily{600}, proto::ScheduleTarget::Agent, false, ten);
  EXPECT_EQ(ten + kDay, schedule::next_run(routine, ten));

  proto::Schedule once = schedule::make({}, When::At{ten + kHour}, proto::ScheduleTarget::Agent, false, ten);
  EXPECT_EQ(ten + kHour, schedule::next_run(once, ten + 5 * kDay));  // still due, though passed
  // A recorded run is what finishes a one-time schedule. From then on there is no next run, even
  // when asked about a time before it was due.
  once.last_run = ten + kHour;
  EXPECT_FALSE(schedule::next_run(once, ten));
  routine.paused = true;
  EXPECT_FALSE(schedule::next_run(routine, ten));
}

TEST(ScheduleRules, CheckSaysWhatIsWrong) {
  const std::uint64_t now = 1'000 * kDay;
  struct Case {
    When when;
    const char* want;  // "" for acceptable
  };
  // The rows sit on both sides of a bound, such as 1439 and 1440 for the time of day or 720 and
  // 721 for the interval. A rule with several faults reports one: the row with 14 also ends before
  // it starts and has no day, and the interval is named first. 128 is outside the seven day bits,
  // so it counts as no day.
  const Case cases[] = {
      {When::At{now}, "That time has already passed."},
      {When::At{now + 1}, ""},
      {When::Daily{1440}, "Use HH:MM, for example 08:30."},
      {When::Daily{1439}, ""},
      {When::Weekly{0, 60}, "Pick at least one day."},
      {When::Weekly{128, 60}, "Pick at least one day."},
      {When::Weekly{1, 2000}, "Use HH:MM, for example 08:30."},
      {When::Every{14, 600, 500, 0}, "The minimum interval is 15 min."},
      {When::Every{721, 0, 1439, 127}, "The maximum interval is 12 h; for more, use Days."},
      {When::Every{30, 600, 600, 127}, "The end must be after the start."},
      {When::Every{30, 0, 1440, 127}, "The end must be after the start."},
      {When::Every{30, 0, 1439, 0}, "Pick at least one day."},
      {When::Every{720, 0, 1439, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, schedule::check(c.when, now).value_or(""));
  }
  EXPECT_EQ("El intervalo mínimo es de 15 min.", test_support::in_lang(i18n::Lang::Es, [&] {
              return schedule::check(When::Every{14, 0, 1439, 127}, now).value_or("");
            }));
}

TEST(ScheduleDescribe, NamesRulesAsPeopleSayThem) {
  Zone zone("Europe/Berlin");
  const std::uint64_t now = utc(2025, 6, 2, 8, 0);
  struct Case {
    When when;
    const char* want;
  };
  // Equal rules read alike however they are stored, so Weekly with all seven days (127) reads like
  // Daily. 62 is Monday to Friday (2 + 4 + 8 + 16 + 32) and 65 is Sunday with Saturday (1 + 64).
  // Days are listed from Monday, which puts Sunday last in the row with 3. The hours are left out
  // just for the full span 0 to 1439, and a date names its year when that differs from the year of
  // now.
  const Case cases[] = {
      {When::Daily{510}, "every day at 08:30"},
      {When::Weekly{127, 510}, "every day at 08:30"},
      {When::Weekly{2, 1200}, "every Monday at 20:00"},
      {When::Weekly{62, 1200}, "weekdays at 20:00"},
      {When::Weekly{65, 1200}, "weekends at 20:00"},
      {When::Weekly{42, 1200}, "Mon, Wed and Fri at 20:00"},
      {When::Weekly{3, 1200}, "Mon and Sun at 20:00"},
      {When::Every{30, 0, 1439, 127}, "every 30 min"},
      {When::Every{120, 0, 1439, 127}, "every 2 h"},
      {When::Every{90, 0, 1439, 127}, "every 1 h 30 min"},
      {When::Every{30, 540, 1020, 62}, "every 30 min, from 09:00 to 17:00, weekdays"},
      {When::Every{30, 540, 1020, 4}, "every 30 min, from 09:00 to 17:00, on Tuesdays"},
      {When::Every{30, 0, 1438, 127}, "every 30 min, from 00:00 to 23:58"},
      {When::At{utc(2025, 6, 5, 13, 15)}, "once, Thu Jun 5 at 15:15"},
      {When::At{utc(2026, 6, 5, 13, 15)}, "once, Fri Jun 5, 2026 at 15:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, schedule::describe(c.when, now));
  }
  EXPECT_EQ("cada 30 min, de 09:00 a 17:00, entre semana", test_support::in_lang(i18n::Lang::Es, [&] {
              return schedule::describe(When::Every{30, 540, 1020, 62}, now);
            }));
}

TEST(ScheduleRoutine, TitleAndFreshRecord) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  // The title is taken from the name, then from the prompt, then from the agent's label. The
  // blanks and the empty first line check that each source is trimmed before it is judged empty.
  request.name = "  Nightly  ";
  request.prompt = "\nfirst line\nsecond";
  proto::Schedule routine = schedule::make(request, When::Daily{1}, proto::ScheduleTarget::Agent, true, 42);
  EXPECT_EQ("Nightly", schedule::title(routine));
  routine.request.name = "   ";
  EXPECT_EQ("first line", schedule::title(routine));
  routine.request.prompt.reset();
  EXPECT_EQ(std::string(proto::label(proto::AgentKind::Shell)), schedule::title(routine));

  EXPECT_EQ(8u, routine.id.size());
  EXPECT_EQ(std::string::npos, routine.id.find_first_not_of("0123456789abcdef"));
  EXPECT_EQ(42u, routine.created_at);
  EXPECT_FALSE(routine.last_run);
  EXPECT_TRUE(routine.replace_previous);
  // The same input gives another id, so two identical routines stay apart.
  EXPECT_NE(routine.id, schedule::make(request, When::Daily{1}, proto::ScheduleTarget::Agent, true, 42).id);
}

TEST(ScheduleRoutine, RecordRunFoldsSkipsOfOneSessionAndKeepsTwenty) {
  const proto::SessionId a = proto::SessionId::random();
  const proto::SessionId b = proto::SessionId::random();
  auto run = [](std::uint64_t at, std::optional<proto::SessionId> s, proto::RunOutcome outcome) {
    return proto::ScheduleRun{at, at, s, std::move(outcome)};
  };
  proto::Schedule routine;
  schedule::record_run(routine, run(1, a, proto::RunOutcome::Skipped{}));
  // A second skip for the same session replaces the first and keeps the later time, so a
  // long-running session does not fill the history.
  schedule::record_run(routine, run(2, a, proto::RunOutcome::Skipped{}));
  ASSERT_EQ(1u, routine.runs.size());
  EXPECT_EQ(2u, routine.runs[0].at);
  // Another session starts a new entry, and missed runs without a session are not folded. That
  // leaves the runs at 2, 3, 4 and 5.
  schedule::record_run(routine, run(3, b, proto::RunOutcome::Skipped{}));
  schedule::record_run(routine, run(4, std::nullopt, proto::RunOutcome::Missed{}));
  schedule::record_run(routine, run(5, std::nullopt, proto::RunOutcome::Missed{}));
  EXPECT_EQ(4u, routine.runs.size());
  // These 24 runs make 28 in all. The oldest 8 drop out, at 2 to 9, so the history runs from 10 to
  // 29. Started runs of one session are not folded either.
  for (std::uint64_t at = 6; at < 30; ++at) schedule::record_run(routine, run(at, a, proto::RunOutcome::Started{}));
  ASSERT_EQ(20u, routine.runs.size());
  EXPECT_EQ(10u, routine.runs.front().at);
  EXPECT_EQ(29u, routine.runs.back().at);
}

TEST(TimesTyped, ReadsClockTimes) {
  struct Case {
    const char* text;
    int want;  // -1 for none
  };
  // Minutes may be left out after the separator and then count as 0. A single digit is taken as it
  // stands, so 7:5 is 7 * 60 + 5 = 425. A separator is required, which rules out 830, and so is an
  // hour, even after a plus sign.
  const Case cases[] = {
      {"8:30", 510}, {"08:30", 510}, {"8h30", 510}, {"8 h 30", 510}, {"+8:30", 510}, {" 8h ", 480},
      {"8:", 480},   {"0:00", 0},    {"23:59", 1439}, {"7:5", 425},  {"24:00", -1},  {"7:60", -1},
      {"830", -1},   {":30", -1},    {"8:30:00", -1}, {"8H30", -1},  {"8:3a", -1},   {"-1:00", -1},
      {"+:30", -1},  {"99999:00", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::uint16_t> got = times::parse_clock(c.text);
    // -1 can stand for none because a clock time is never below 0.
    EXPECT_EQ(c.want, got ? static_cast<int>(*got) : -1);
  }
}

TEST(TimesTyped, ReadsDatesAsLocalMidnights) {
  Zone zone("Europe/Berlin");
  const std::uint64_t june5 = utc(2025, 6, 4, 22, 0);  // local midnight that begins 5 June 2025
  const std::uint64_t now = june5 + 10 * kHour;
  struct Case {
    const char* text;
    std::uint64_t want;  // 0 for none
  };
  // With slashes the day comes first, with dashes the year. Without a year the date is the next
  // one that exists, today included, so 29/2 asked in June 2025 waits until 2028. That one is
  // 23:00 UTC instead of 22:00, since Berlin is on winter time then.
  const Case cases[] = {
      {"2025-06-05", june5},
      {"  2025-06-05 ", june5},
      {"5/6/2025", june5},
      {"5/6", june5},                              // today counts
      {"4/6", utc(2026, 6, 3, 22, 0)},             // passed: next year
      {"29/2", utc(2028, 2, 28, 23, 0)},           // the next leap year
      {"2025-13-01", 0},
      {"2025-06-00", 0},
      {"30/2/2025", 0},
      {"2024-02-30", 0},
      {"5-6-2025", 0},                             // year 5, day 2025
      {"2025/06/05", 0},
      {"5/x", 0},
      {"5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, times::parse_date(c.text, now).value_or(0));
  }
}

}  // namespace
