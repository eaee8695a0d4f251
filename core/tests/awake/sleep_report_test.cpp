/*
 * Checks the title and body that sleep_report builds for a finished sleep. The fixture fixes the
 * time zone, episode fills in a sleep that starts at kAt, and the tables vary its end, its cause
 * and the work it stopped. The last checks cover the sleeps that give no report at all.
 */
#include "core/awake/sleep_report.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

using awake::SleepCause;
using awake::SleepEpisode;

constexpr std::uint64_t kAt = 1709630700000;  // 2024-03-05 09:25 UTC
constexpr std::uint64_t kHour = 3600000;

struct Utc : testing::Test {
  // The expected texts hold local clock times, so the zone is set before each test body runs;
  // tzset makes the C library take up the new TZ. Nothing restores the old zone afterwards.
  Utc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

SleepEpisode episode(std::optional<std::uint64_t> woke, SleepCause cause, std::uint32_t working,
                     std::uint32_t terminals) {
  return SleepEpisode{kAt, woke, cause, working, terminals};
}

TEST_F(Utc, SpanAndWhatWasStopped) {
  // now is 06:25 on the following day, so a sleep of 20 hours ends at 05:25 today and began
  // yesterday.
  const std::uint64_t now = kAt + 21 * kHour;
  struct Case {
    const char* name;
    SleepEpisode sleep;
    std::string body;
  };
  // Up to 20 hours the body gives bare clock times, even across midnight; one millisecond more
  // brings in the days. Terminals are part of the working count: 3 working with 1 terminal reads
  // as 2 agents and 1 terminal, and 1 with 1 leaves no agent to name.
  const Case cases[] = {
      {"exactly 20 hours", episode(kAt + 20 * kHour, SleepCause::Lid{}, 2, 0),
       "From 09:25 to 05:25, 2 agents were stopped."},
      {"20 hours and 1 ms", episode(kAt + 20 * kHour + 1, SleepCause::Lid{}, 2, 0),
       "From yesterday at 09:25 through today at 05:25, 2 agents were stopped."},
      {"woke before it slept", episode(kAt - kHour, SleepCause::Lid{}, 2, 0),
       "From 09:25 to 08:25, 2 agents were stopped."},
      {"one terminal", episode(kAt + kHour, SleepCause::Lid{}, 1, 1), "From 09:25 to 10:25, 1 terminal was stopped."},
      {"one agent", episode(kAt + kHour, SleepCause::Lid{}, 1, 0), "From 09:25 to 10:25, 1 agent was stopped."},
      {"both", episode(kAt + kHour, SleepCause::Lid{}, 3, 1),
       "From 09:25 to 10:25, 2 agents and 1 terminal were stopped."},
      // No work names no one; the driver sends no notice for such a sleep.
      {"nothing", episode(kAt + kHour, SleepCause::Lid{}, 0, 0), "From 09:25 to 10:25,  were stopped."},
  };
  for (const Case& c : cases) {
    auto report = awake::sleep_report(c.sleep, now);
    // ASSERT leaves the test here on an empty report, because the next lines dereference it.
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->first, "The computer slept with the lid closed") << c.name;
    EXPECT_EQ(report->second, c.body) << c.name;
  }
}

TEST_F(Utc, TitleAndBodyByCause) {
  const std::string line = "From 09:25 to 10:25, 1 agent was stopped.";
  struct Case {
    SleepCause cause;
    std::string title, body;
  };
  const Case cases[] = {
      {SleepCause::Battery{12}, "The computer slept with the battery at 12%",
       line + " On AC power, Voro does not let it sleep."},
      {SleepCause::OnBattery{}, "The computer slept on battery",
       line + " With \u201cOnly on AC power\u201d, Voro only holds the computer while it is charging."},
      {SleepCause::Forced{}, "The computer was put to sleep",
       line + " Apple menu, a dying battery or heat make the computer sleep anyway."},
  };
  for (const Case& c : cases) {
    auto report = awake::sleep_report(episode(kAt + kHour, c.cause, 1, 0), kAt + kHour);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->first, c.title);
    EXPECT_EQ(report->second, c.body);
  }
  // An idle sleep gives no report, and neither does one without a wake time.
  EXPECT_FALSE(awake::sleep_report(episode(kAt + kHour, SleepCause::Idle{}, 1, 0), kAt + kHour));
  EXPECT_FALSE(awake::sleep_report(episode(std::nullopt, SleepCause::Lid{}, 1, 0), kAt + kHour));
}

}  // namespace
