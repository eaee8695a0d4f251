/*
 * Checks the smaller texts around the awake state: the detail line, the notes, the line for a
 * sleeping computer and the power label. Most tests start from awake_with, which builds a holding
 * state on AC power, and then change the one part under test. The order of why matters throughout:
 * its first reason is the primary one, and detail adds what that reason's headline leaves out.
 * Times are formatted in the local zone, which the fixture sets to UTC.
 */
#include "core/awake/status.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace awake {
namespace {

constexpr std::uint64_t kAtNoon = 1735732800000;  // 2025-01-01 12:00 UTC
constexpr std::uint64_t kMinute = 60'000;

struct StatusAt : testing::Test {
  StatusAt() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// AC power keeps the battery item out of detail, so a test that wants it must replace power.
AwakeState awake_with(std::vector<Reason> why) {
  AwakeState s;
  s.holding = true;
  s.why = std::move(why);
  s.power.on_ac = true;
  return s;
}

TEST_F(StatusAt, DetailOfAnAwakeState) {
  // There is one reason more than detail has room for. The queue is primary and not repeated, the
  // next two are kept, and the hold is dropped; the battery item comes on top of those two.
  AwakeState three_more = awake_with({Reason::Queue{1}, Reason::Orchestrator{"api", 0}, Reason::Phone{},
                                      Reason::Hold{"Nightly build", AwakeEnd::QueueEmpty{}}});
  three_more.power = Power{false, 40, 59};
  AwakeState twice = awake_with({Reason::Hold{"h", AwakeEnd::QueueEmpty{}}, Reason::Hold{"h", AwakeEnd::QueueEmpty{}}});
  struct Case {
    const char* name;
    AwakeState state;
    std::optional<std::string> detail;
  };
  // In these rows Work holds agents, terminals, checks and projects, in that order. As the primary
  // reason it adds its projects, and its checks just when agents work too. As a later reason it
  // gives its count and up to three projects: five become "a, b, c and 2 more". A reason equal to
  // the primary is dropped, while Queue{1} after Queue{2} differs and stays.
  const Case cases[] = {
      {"two items kept, then the battery", three_more,
       "Orchestrator on api \u00b7 phone connected \u00b7 on battery (40%, about 59 min)"},
      {"primary work with checks", awake_with({Reason::Work{2, 0, 1, {"a", "b"}}}), "in a and b \u00b7 check running"},
      {"primary checks only", awake_with({Reason::Work{0, 0, 2, {"a"}}}), "in a"},
      {"second work with five projects", awake_with({Reason::Queue{1}, Reason::Work{1, 0, 0, {"a", "b", "c", "d", "e"}}}),
       "1 agent in a, b, c and 2 more"},
      {"second work with only checks", awake_with({Reason::Queue{1}, Reason::Work{0, 0, 1, {"a"}}}), "check running"},
      {"a repeat of the primary", twice, std::nullopt},
      {"a routine after the queue", awake_with({Reason::Queue{2}, Reason::Routine{"Tests", kAtNoon}, Reason::Queue{1}}),
       "routine \u201cTests\u201d at 12:00 \u00b7 until the queue empties (1 task)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail(c.state), c.detail);
  }
}

TEST_F(StatusAt, BatteryItemRounding) {
  struct Case {
    Power power;
    std::string item;
  };
  // Below 60 minutes the time is given in minutes, and from 60 on in whole hours rounded to the
  // nearest: 89 gives 1 h, 90 gives 2 h. An unknown level or time is left out rather than shown as
  // zero.
  const Case cases[] = {
      {{false, std::nullopt, std::nullopt}, "on battery"},
      {{false, 40, std::nullopt}, "on battery (40%)"},
      {{false, 40, 59}, "on battery (40%, about 59 min)"},
      {{false, 40, 60}, "on battery (40%, about 1 h)"},
      {{false, 40, 89}, "on battery (40%, about 1 h)"},
      {{false, 40, 90}, "on battery (40%, about 2 h)"},
  };
  for (const Case& c : cases) {
    // With no reasons at all, the battery item is the whole detail.
    AwakeState s = awake_with({});
    s.power = c.power;
    EXPECT_EQ(detail(s), c.item);
  }
}

TEST_F(StatusAt, DetailWhenItMaySleep) {
  AwakeState idle;
  EXPECT_EQ(detail(idle), "Stays awake as soon as an agent starts");
  AwakeState released;
  released.released = Released{Released::Battery{9}};
  // The text names the limit of the rule, 10, not the level of 9 at which the hold was released.
  released.battery = BatteryRule::Down10;
  EXPECT_EQ(detail(released), "Below 10%, Voro lets the computer sleep");
  // AcOnly carries no percentage of its own, so the level from the release, 9, is used instead.
  released.battery = BatteryRule::AcOnly;
  EXPECT_EQ(detail(released), "Below 9%, Voro lets the computer sleep");
  released.released = Released{Released::OnBattery{}};
  EXPECT_EQ(detail(released), "Set to AC power only");
  AwakeState never;
  never.mode = AwakeMode::Never;
  EXPECT_EQ(detail(never), std::nullopt);
}

// As the primary reason the phone is already left out of detail, so both functions agree. Once the
// queue comes first, detail names the phone and phone_detail still does not.
TEST_F(StatusAt, PhoneDetailLeavesThePhoneOut) {
  AwakeState s = awake_with({Reason::Phone{}});
  s.power = Power{false, 50, std::nullopt};
  EXPECT_EQ(phone_detail(s), "on battery (50%)");
  EXPECT_EQ(detail(s), "on battery (50%)");
  s.why = {Reason::Queue{1}, Reason::Phone{}};
  EXPECT_EQ(detail(s), "phone connected \u00b7 on battery (50%)");
  EXPECT_EQ(phone_detail(s), "on battery (50%)");
}

TEST_F(StatusAt, NotesKeepTheFirstThree) {
  // Two silent entries share one note: the first is named with its own 20 minutes and the rest are
  // counted as "and 1 more". The long command started 90 minutes ago, which reads as 1 h 30 min.
  AwakeState s = awake_with({Reason::Work{1, 1, 0, {"a"}}});
  s.hot = true;
  s.silent = {{"Codex in api", kAtNoon - 20 * kMinute}, {"Amp in api", kAtNoon - 30 * kMinute}};
  s.long_ = {{"Terminal in api", kAtNoon - 90 * kMinute}};
  EXPECT_EQ(notes(s, kAtNoon), (std::vector<std::string>{
                               "Hot computer: macOS is reducing performance",
                               "Codex in api silent for 20 min: does not count (and 1 more)",
                               "Terminal in api on the same command for 1 h 30 min: only counts up to 1 h",
                           }));
  // others is set here too, but three notes are already listed and it does not appear. In the idle
  // state below it is the only note.
  AwakeState plain = awake_with({Reason::Work{0, 1, 0, {}}});
  plain.power = Power{false, 50, std::nullopt};
  plain.others = {"backup"};
  EXPECT_EQ(notes(plain, kAtNoon), (std::vector<std::string>{
                                   "A terminal command holds the computer for up to 1 h",
                                   "The screen turns off and locks as usual",
                                   "Below 20% it goes back to sleeping on its own",
                               }));
  AwakeState idle;
  idle.others = {"backup", "updates"};
  EXPECT_EQ(notes(idle, kAtNoon), (std::vector<std::string>{"Also holding the computer awake: backup and updates"}));
}

TEST_F(StatusAt, PastSleepNoteWindow) {
  struct Case {
    const char* name;
    std::uint64_t length, ago;
    SleepCause cause;
    bool shown;
  };
  // The note needs a sleep of at least 300,000 ms (5 minutes) that ended less than 43,200,000 ms
  // (12 hours) ago. The rows sit one millisecond to either side of the first limit and just below
  // and exactly on the second. An idle sleep gives no note, even after an hour.
  const Case cases[] = {
      {"five minutes, just within twelve hours", 300'000, 43'199'999, SleepCause::Lid{}, true},
      {"a moment too short", 299'999, 0, SleepCause::Lid{}, false},
      {"twelve hours ago", 300'000, 43'200'000, SleepCause::Lid{}, false},
      {"idle never", 3'600'000, 0, SleepCause::Idle{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default state gives no other notes, so any line found here is the one about the sleep.
    AwakeState s;
    const std::uint64_t woke = kAtNoon - c.ago;
    s.last_sleep = SleepEpisode{woke - c.length, woke, c.cause, 2, 0};
    const std::vector<std::string> lines = notes(s, kAtNoon);
    EXPECT_EQ(!lines.empty(), c.shown);
  }
  AwakeState s;
  // It began 60 minutes before noon and ended 10 minutes before it, hence 11:00 and 11:50. Of the
  // 3 working, 1 was a terminal, which leaves 2 agents.
  s.last_sleep = SleepEpisode{kAtNoon - 3'600'000, kAtNoon - 600'000, SleepCause::Battery{8}, 3, 1};
  EXPECT_EQ(notes(s, kAtNoon), (std::vector<std::string>{"Slept at 11:00 (low battery) with 2 agents and 1 terminal working; "
                                                      "woke at 11:50"}));
}

TEST_F(StatusAt, AsleepLineAndPower) {
  EXPECT_EQ(asleep_line(std::nullopt), std::nullopt);
  // A wake time, even one millisecond after the start, means the sleep is over and there is no
  // line.
  EXPECT_EQ(asleep_line(SleepEpisode{kAtNoon, kAtNoon + 1, SleepCause::Lid{}, 1, 0}), std::nullopt);
  EXPECT_EQ(asleep_line(SleepEpisode{kAtNoon, std::nullopt, SleepCause::Lid{}, 0, 0}),
            "Computer asleep since 12:00 (lid closed).");
  // A forced sleep adds no cause in brackets, and the second sentence appears only when something
  // was working.
  EXPECT_EQ(asleep_line(SleepEpisode{kAtNoon, std::nullopt, SleepCause::Forced{}, 1, 0}),
            "Computer asleep since 12:00. 1 agent stays stopped until it wakes.");
  // More terminals than work: no agents, and the terminals as counted.
  EXPECT_EQ(asleep_line(SleepEpisode{kAtNoon, std::nullopt, SleepCause::OnBattery{}, 2, 3}),
            "Computer asleep since 12:00 (on battery). 3 terminals stay stopped until it wakes.");
  // Without a battery level there is no label, even on AC power. With one, AC power is named
  // without the level, and on battery the level is given without the minutes left.
  EXPECT_EQ(power_label(Power{true, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(power_label(Power{true, 80, std::nullopt}), "on AC power");
  EXPECT_EQ(power_label(Power{false, 80, 30}), "battery 80%");
}

}  // namespace
}  // namespace awake
