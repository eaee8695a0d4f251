// The routine check on a fake clock: every test drives agenda::tick in 15 s
// steps (or jumps) and counts the firings instead of starting sessions.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/daemon/agenda/agenda.h"
#include "core/paths.h"
#include "core/schedule/files.h"
#include "core/schedule/schedule.h"
#include "tests/support/temp_home.h"
#include "tests/support/zone.h"

namespace {

namespace fs = std::filesystem;
using proto::When;

// Times in these tests are milliseconds, so this is 15 s, and an on-time firing may come at most
// just under this long after its due time.
constexpr std::uint64_t kStep = 15'000;
constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 60 * kMin;

using test_support::has_zone;
using test_support::Zone;

std::uint64_t utc(int year, int month, int day, int hour, int minute) {
  return test_support::utc_ms(year, month, day, hour, minute);
}

// One call of the firing callback: the clock at that tick and the occurrence it was for. Their
// difference is how late the firing was.
struct Fired {
  std::uint64_t now;
  std::optional<std::uint64_t> due;
};

// A daemon state of this process with one routine and a firing that only counts.
struct Rig {
  // Declared first, so the temporary home exists before the daemon state is made and outlives it,
  // including the install in the destructor.
  test_support::TempHome home;
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  std::vector<Fired> fired;
  std::uint64_t clock = 0;

  // The routine goes through schedule::make like a real one, and last_run is then set by hand to
  // place the test after an earlier run. The clock starts at the creation time, so the first step
  // of walk_to lands 15 s after it.
  Rig(When when, std::uint64_t created, std::optional<std::uint64_t> last_run = std::nullopt) {
    proto::CreateRequest request;
    request.cwd = home.path();
    request.prompt = "x";
    proto::Schedule r = schedule::make(request, std::move(when), proto::ScheduleTarget::Agent, false, created);
    r.last_run = last_run;
    agenda::install({r});
    clock = created;
  }
  // The routine list belongs to the process, not to the rig, so it is emptied here; otherwise the
  // next test would begin with this routine installed.
  ~Rig() { agenda::install({}); }

  // The clock is set before the check because the callback reads it. The callback returns a
  // Started run in place of a session, and tests look for that run in the routine's runs
  // afterwards.
  void tick(std::uint64_t now) {
    clock = now;
    agenda::tick(daemon, now, [&](const proto::Schedule&, std::optional<std::uint64_t> due) {
      fired.push_back({clock, due});
      return proto::ScheduleRun{clock, due, std::nullopt, proto::RunOutcome::Started{}};
    });
  }
  // Begins one step after the current clock and stops at the last step not past the end: with 40 s
  // to go it ticks at 15 s and 30 s. An end less than one step away gives no tick.
  void walk_to(std::uint64_t end) {
    for (std::uint64_t t = clock + kStep; t <= end; t += kStep) tick(t);
  }
  proto::Schedule routine() { return agenda::routines_snapshot().at(0); }
};

// A daily routine set inside the hour that a daylight-saving change skips or
// repeats fires exactly once on the change day and once on the next.
TEST(AgendaTick, DailyRoutineFiresOnceOnEachChangeDay) {
  struct Case {
    const char* zone;
    std::uint64_t start;  // noon or so of the day before the change, UTC
    std::uint16_t minute;
  };
  // The minute counts from local midnight, so 150 is 02:30 and 23 * 60 + 30 is 23:30. Each start
  // is around local noon, past the early-morning times of that day, so 48 hours hold two local
  // dates' occurrences. In the last row the two are the evening of 16 February and the next
  // evening, when 23:30 comes twice.
  const Case cases[] = {
      {"Europe/Berlin", utc(2024, 3, 30, 11, 0), 150},          // 02:30 skipped
      {"Europe/Berlin", utc(2024, 10, 26, 10, 0), 150},         // 02:30 twice
      {"Australia/Lord_Howe", utc(2024, 10, 5, 1, 30), 135},    // 02:15 skipped (half hour)
      {"Australia/Lord_Howe", utc(2024, 4, 6, 1, 0), 105},      // 01:45 twice (half hour)
      {"America/Sao_Paulo", utc(2018, 11, 3, 14, 0), 30},       // 00:30 skipped
      {"America/Sao_Paulo", utc(2018, 2, 16, 14, 0), 23 * 60 + 30},  // 23:30 twice
  };
  for (const Case& c : cases) {
    // A skip returns from the whole test, so one unknown zone also leaves out the rows after it.
    if (!has_zone(c.zone)) GTEST_SKIP() << "no time zone data for " << c.zone;
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.minute));
    Zone zone(c.zone);
    Rig rig(When::Daily{c.minute}, c.start);
    rig.walk_to(c.start + 48 * kHour);
    ASSERT_EQ(2u, rig.fired.size());
    for (const Fired& f : rig.fired) {
      ASSERT_TRUE(f.due);
      // Both values are unsigned, so a firing before its due time would wrap to a huge number and
      // fail here as well.
      EXPECT_LT(f.now - *f.due, kStep);  // on time
    }
    // The due times must match what schedule::next gives, first counted from the start and then
    // from the first occurrence.
    EXPECT_EQ(schedule::next(When::Daily{c.minute}, c.start), rig.fired[0].due);
    EXPECT_EQ(schedule::next(When::Daily{c.minute}, *rig.fired[0].due), rig.fired[1].due);
  }
}

TEST(AgendaTick, AJumpFiresTheLatestOccurrenceOnceOrRecordsOneMiss) {
  Zone zone("UTC");
  const std::uint64_t yesterday_nine = utc(2025, 6, 1, 9, 0);
  const std::uint64_t nine = utc(2025, 6, 2, 9, 0);
  {
    // Minute 540 is 09:00. With last_run at yesterday's 09:00, nothing is due until today's, which
    // is why the tick at 08:59 must stay quiet.
    Rig rig(When::Daily{540}, yesterday_nine - kHour, yesterday_nine);
    rig.tick(nine - kMin);  // 08:59
    EXPECT_TRUE(rig.fired.empty());
    rig.tick(nine + 6 * kHour - kMin);  // 14:59: 5 h 59 min late
    ASSERT_EQ(1u, rig.fired.size());
    EXPECT_EQ(nine, rig.fired[0].due);
    // Walks on to 16:00, past the six-hour mark, to show that the occurrence fired late is neither
    // fired again nor recorded as missed too.
    rig.walk_to(nine + 7 * kHour);
    EXPECT_EQ(1u, rig.fired.size());
    EXPECT_EQ(1u, rig.routine().runs.size());
  }
  {
    Rig rig(When::Daily{540}, yesterday_nine - kHour, yesterday_nine);
    rig.tick(nine - kMin);
    // Two minutes later than in the block above puts the delay at 6 h 1 min. The callback is not
    // called, yet the routine gains a run with the outcome Missed and the 09:00 due time.
    rig.tick(nine + 6 * kHour + kMin);  // 15:01: too late
    EXPECT_TRUE(rig.fired.empty());
    proto::Schedule r = rig.routine();
    ASSERT_EQ(1u, r.runs.size());
    EXPECT_TRUE(r.runs[0].outcome.is<proto::RunOutcome::Missed>());
    EXPECT_EQ(nine, r.runs[0].due);
    rig.walk_to(nine + 24 * kHour + kMin);  // fires again the next day, once
    ASSERT_EQ(1u, rig.fired.size());
    EXPECT_EQ(nine + 24 * kHour, rig.fired[0].due);
    // The recorded miss and the next day's firing.
    EXPECT_EQ(2u, rig.routine().runs.size());
  }
}

TEST(AgendaTick, AnIntervalRuleFiresAtMostOnceAfterAJumpAndNeverRecordsAMiss) {
  Zone zone("UTC");
  const std::uint64_t ten = utc(2025, 6, 2, 10, 0);
  // Every 30 minutes between minute 540, 09:00, and minute 1080, 18:00.
  const When every = When::Every{30, 540, 1080, 127};
  {
    Rig rig(every, ten - kMin, ten - kMin);
    rig.tick(ten);
    ASSERT_EQ(1u, rig.fired.size());
    // The occurrences at 10:30, 11:00, 11:30 and 12:00 all passed during the jump. The latest one
    // fires, 10 minutes late and so within one interval; the three before it are dropped.
    rig.tick(ten + 2 * kHour + 10 * kMin);  // 12:10 after a pause of the computer
    ASSERT_EQ(2u, rig.fired.size());
    EXPECT_EQ(ten + 2 * kHour, rig.fired[1].due);
    // Stops at 12:29, just before the next occurrence at 12:30.
    rig.walk_to(ten + 2 * kHour + 29 * kMin);
    EXPECT_EQ(2u, rig.fired.size());
  }
  {
    // Asleep from 17:00 to 20:00: the 18:00 occurrence is 2 h late, more than
    // one interval. Nothing fires, nothing is recorded, last_run moves.
    const std::uint64_t five_pm = utc(2025, 6, 2, 17, 0);
    Rig rig(every, five_pm - kMin, five_pm - kMin);
    rig.tick(five_pm);
    ASSERT_EQ(1u, rig.fired.size());
    rig.tick(five_pm + 3 * kHour);
    EXPECT_EQ(1u, rig.fired.size());
    proto::Schedule r = rig.routine();
    // Moving last_run to 20:00 settles the 18:00 occurrence, so later checks do not look at it
    // again. The single run below is the one from 17:00.
    EXPECT_EQ(five_pm + 3 * kHour, r.last_run);
    EXPECT_EQ(1u, r.runs.size());
  }
}

TEST(AgendaTick, AClockSetBackNeverFiresAnOccurrenceAgain) {
  Zone zone("UTC");
  const std::uint64_t nine = utc(2025, 6, 2, 9, 0);
  Rig rig(When::Daily{540}, nine - kHour);
  rig.walk_to(nine + kMin);
  ASSERT_EQ(1u, rig.fired.size());
  // The walk from here passes 09:00 a second time. The routine's last_run from the first firing is
  // already at that time, so the occurrence does not count as due again.
  rig.clock = nine - 30 * kMin;  // the clock goes back half an hour
  rig.walk_to(nine + 20 * kMin);
  EXPECT_EQ(1u, rig.fired.size());
}

// last_run reaches the file before the firing: a daemon killed during the
// firing comes back without firing the occurrence again.
TEST(AgendaTick, SavesTheMovedLastRunBeforeFiringOwnerOnly) {
  Zone zone("UTC");
  const std::uint64_t nine = utc(2025, 6, 2, 9, 0);
  Rig rig(When::Daily{540}, nine - kHour);
  std::optional<std::uint64_t> saved_during_fire;
  // Calls agenda::tick directly, not through the rig, because the callback has to read the file
  // while the firing is still under way.
  agenda::tick(rig.daemon, nine + kStep, [&](const proto::Schedule&, std::optional<std::uint64_t> due) {
    auto loaded = schedule::load_routines(paths::schedules_path());
    // The load can fail, give no list or give an empty one; in those cases the value stays empty
    // and the comparison below fails.
    if (loaded && *loaded && !(*loaded)->empty()) saved_during_fire = (*loaded)->front().last_run;
    return proto::ScheduleRun{nine + kStep, due, std::nullopt, proto::RunOutcome::Started{}};
  });
  // The saved time is that of the check, 09:00:15, not the 09:00 the occurrence was due.
  EXPECT_EQ(nine + kStep, saved_during_fire);
  struct stat st {};
  ASSERT_EQ(0, ::stat(paths::schedules_path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // The restarted daemon loads it and fires nothing more today.
  agenda::load();
  rig.fired.clear();
  rig.clock = nine + kStep;
  rig.walk_to(nine + 10 * kMin);
  EXPECT_TRUE(rig.fired.empty());
  // The run comes back with the loaded routine, so the file was written again after the firing to
  // add it.
  ASSERT_EQ(1u, rig.routine().runs.size());
}

TEST(AgendaTick, DropsAOneTimeRoutineAWeekAfterItsRun) {
  Zone zone("UTC");
  const std::uint64_t at = utc(2025, 6, 1, 9, 0);
  Rig rig(When::At{at}, at - kHour);
  rig.tick(at + kStep);
  ASSERT_EQ(1u, rig.fired.size());
  // The run was at 09:00:15, so at 09:00:00 a week later seven days are still 15 s short and the
  // routine stays. The tick one minute after that is past the week and drops it.
  rig.tick(at + 7 * 24 * kHour);
  EXPECT_EQ(1u, agenda::routines_snapshot().size());
  rig.tick(at + 7 * 24 * kHour + kMin);
  EXPECT_TRUE(agenda::routines_snapshot().empty());
  EXPECT_EQ(1u, rig.fired.size());
}

TEST(AgendaStore, LoadsABareListAndDropsAnUnreadableEntry) {
  test_support::TempHome home;
  // The file is a plain array without a wrapper. The second entry has a rule named Hourly, which
  // is not understood, and losing it must not cost the first. Neither entry has a paused field, so
  // the first must come out not paused.
  home.write("schedules.json",
             R"([{"id":"aaaaaaaa","request":{"agent":{"kind":"Shell","command":null,"args":[]},"cwd":"/tmp","prompt":"x",)"
             R"("name":null,"worktree":null,"cols":80,"rows":24,"parent":null,"group":null},"when":{"Daily":540},"created_at":1},)"
             R"({"id":"bbbbbbbb","request":{"agent":{"kind":"Shell","command":null,"args":[]},"cwd":"/tmp","prompt":"y",)"
             R"("name":null,"worktree":null,"cols":80,"rows":24,"parent":null,"group":null},"when":{"Hourly":5},"created_at":1}])");
  agenda::load();
  std::vector<proto::Schedule> list = agenda::routines_snapshot();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("aaaaaaaa", list[0].id);
  EXPECT_FALSE(list[0].paused);
  // No Rig is used here to empty the process's list on the way out.
  agenda::install({});
}

}  // namespace

namespace {

TEST(AgendaRequests, RefuseInOrderAndKeepTheRuleUnlessItChanged) {
  test_support::TempHome home;
  // HOME points into the temporary home, so the ~/proj used below resolves to the folder created
  // on the next line.
  test_support::ScopedEnv user_home("HOME", home.path().string());
  fs::create_directories(home.path() / "proj");
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  agenda::install({});
  proto::CreateRequest request;
  // The first request is wrong twice, with a folder that does not exist and a prompt of spaces.
  // The error about the prompt shows which check comes first; mending one field at a time then
  // brings out the folder check and last the time check, where 1000 ms is one second into 1970.
  request.cwd = "/nonexistent/voro-folder";
  request.prompt = "   ";
  EXPECT_EQ("Write what the routine should ask for.",
            agenda::save_routine(daemon, std::nullopt, request, When::Daily{540}, proto::ScheduleTarget::Agent, false)
                .error()
                .text());
  request.prompt = "check";
  EXPECT_EQ("That folder no longer exists.",
            agenda::save_routine(daemon, std::nullopt, request, When::Daily{540}, proto::ScheduleTarget::Agent, false)
                .error()
                .text());
  request.cwd = "~/proj";
  EXPECT_EQ("That time has already passed.",
            agenda::save_routine(daemon, std::nullopt, request, When::At{1000}, proto::ScheduleTarget::Agent, false)
                .error()
                .text());
  ASSERT_TRUE(agenda::save_routine(daemon, std::nullopt, request, When::Daily{540}, proto::ScheduleTarget::Agent, false));
  proto::Schedule saved = agenda::routines_snapshot().at(0);
  // The path is kept as typed, with the tilde, even though the folder check had to expand it.
  EXPECT_EQ("~/proj", saved.request.cwd.string());
  EXPECT_FALSE(saved.last_run);

  // A new prompt alone keeps last_run; a new rule moves it to now.
  request.prompt = "check again";
  // Passing the id edits the saved routine; the calls above passed none and so asked for a new
  // one.
  ASSERT_TRUE(agenda::save_routine(daemon, saved.id, request, When::Daily{540}, proto::ScheduleTarget::Agent, false));
  EXPECT_FALSE(agenda::routines_snapshot().at(0).last_run);
  ASSERT_TRUE(agenda::save_routine(daemon, saved.id, request, When::Daily{600}, proto::ScheduleTarget::Agent, false));
  EXPECT_TRUE(agenda::routines_snapshot().at(0).last_run);

  // An unknown id is an error when pausing, while removing one below changes nothing and reports
  // nothing.
  EXPECT_EQ("That routine no longer exists.", agenda::set_paused(daemon, "ffffffff", true).error().text());
  ASSERT_TRUE(agenda::set_paused(daemon, saved.id, true));
  EXPECT_TRUE(agenda::routines_snapshot().at(0).paused);
  agenda::remove_routine(daemon, "ffffffff");
  EXPECT_EQ(1u, agenda::routines_snapshot().size());
  agenda::remove_routine(daemon, saved.id);
  EXPECT_TRUE(agenda::routines_snapshot().empty());
  auto file = schedule::load_routines(paths::schedules_path());
  // Removing the last routine leaves a file with an empty list, not an absent file, so both the
  // result and the optional inside it must hold a value.
  ASSERT_TRUE(file && *file);
  EXPECT_TRUE((*file)->empty());
}

}  // namespace
