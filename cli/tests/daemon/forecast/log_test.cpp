/*
 * Checks the forecast log from the recording of turns and limit readings to the estimates made
 * from them. Recording and trimming run against a file in a temporary home, where each entry is
 * one JSON line that decoding must give back unchanged. The estimates take a plain vector of
 * entries instead, so those tests touch no file and build their history by hand. Order matters
 * there: later entries count as newer turns, and a usage reading pairs with the one before it.
 */
#include "cli/daemon/forecast/log.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/proto/limits.h"
#include "tests/support/temp_home.h"

namespace {

using forecast::Entry;
using forecast::Reading;
using proto::AgentKind;
using proto::Status;

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ForecastLog, WorkingTimeLeavesOutWaitsAndStopsAtTheLastRest) {
  struct Case {
    forecast::Timeline timeline;
    std::uint64_t expected;
  };
  // The first case adds 10 to 30 and 100 to 160, leaving out the 70 ms spent waiting for input. In
  // the third, the work from 0 to 50 lies before the rest at 50, so it belongs to an earlier turn
  // and the last one has none. In the fourth, subtracting 200 from 100 in unsigned numbers would
  // wrap to a huge time.
  const Case cases[] = {
      {{{0, Status::Idle}, {10, Status::Working}, {30, Status::NeedsInput}, {100, Status::Working}, {160, Status::Idle}},
       60 + 20},
      {{{5, Status::Idle}}, 0},
      {{{0, Status::Working}, {50, Status::Idle}, {90, Status::Idle}}, 0},
      // A Working change stamped after the end adds nothing.
      {{{0, Status::Idle}, {200, Status::Working}, {100, Status::Idle}}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, forecast::working_ms(c.timeline));
}

TEST(ForecastLog, TurnsAndReadingsGoToTheLogOnce) {
  test_support::TempHome home;
  // Neither a shell's turn nor one without any working time may even create the file.
  forecast::record_turn("/p/shop", AgentKind::Shell, true, {{0, Status::Working}, {100, Status::Idle}});
  forecast::record_turn("/p/shop", AgentKind::Claude, true, {{0, Status::Idle}});
  EXPECT_FALSE(std::filesystem::exists(paths::forecast_path()));

  forecast::record_turn("/p/shop", AgentKind::Codex, true, {{0, Status::Working}, {90000, Status::Idle}});
  proto::LimitWindow session{.id = "session", .used_percent = 33.3f, .resets_at = std::nullopt};
  proto::LimitWindow scoped{.id = "opus", .used_percent = 10, .scope = "Opus"};
  // Of these three calls one reading is loaded back: the window with a scope is left out, the same
  // reading given again is not logged twice, and the not-a-number one is dropped on loading.
  forecast::record_limits({session, scoped}, 1000);
  forecast::record_limits({session}, 1000);
  session.used_percent = std::numeric_limits<float>::quiet_NaN();
  forecast::record_limits({session}, 2000);

  std::vector<Entry> entries = forecast::load();
  ASSERT_EQ(2u, entries.size());
  const forecast::Run& run = std::get<forecast::Run>(entries[0]);
  EXPECT_EQ("/p/shop", run.project);
  EXPECT_EQ(AgentKind::Codex, run.agent);
  EXPECT_TRUE(run.first);
  EXPECT_EQ(90000u, run.working_ms);
  EXPECT_EQ((Reading{std::nullopt, "session", 1000, 33.3f}), std::get<Reading>(entries[1]));
  // The not-a-number reading is written with null and skipped on reading.
  std::ifstream in(paths::forecast_path());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, all.find("{\"reading\":{\"at\":2000,\"window\":\"session\",\"used\":null,\"resets_at\":null}}\n"));
  EXPECT_NE(std::string::npos, all.find("\"resets_at\":null"));
}

TEST(ForecastLog, DecodeSkipsWhatIsNotAnEntry) {
  // A line cut off in the middle, an unknown kind of entry and an unknown agent name all give no
  // entry rather than an error, so one bad line does not cost the rest of the log.
  for (std::string_view line : {"", "   ", "{\"run\":{\"at\":1", "{\"other\":{}}", "{\"run\":{\"at\":1,\"project\":\"p\","
                                "\"agent\":\"Robot\",\"first\":true,\"working_ms\":5}}", "[1]"}) {
    EXPECT_FALSE(forecast::decode(line)) << line;
  }
  Entry run = forecast::Run{"/a \"b\"", 7, 8, false, AgentKind::Antigravity};
  EXPECT_EQ(run, forecast::decode(forecast::encode(run)));
  Entry reading = Reading{12345, "weekly", 9, 50.0f};
  // The exact text is pinned because logs already on disk have to stay readable. The keys follow
  // their own order, not that of the struct's fields, and a whole number is written without
  // decimals.
  EXPECT_EQ("{\"reading\":{\"at\":9,\"window\":\"weekly\",\"used\":50,\"resets_at\":12345}}", forecast::encode(reading));
  EXPECT_EQ(reading, forecast::decode(forecast::encode(reading)));
}

TEST(ForecastLog, EveryThousandthAppendCutsALongLog) {
  // After 1000 appends the two logs hold 20,001 and 20,000 lines. The first is over the limit and
  // gets cut; the second is exactly at it and stays whole.
  for (std::size_t before : {std::size_t{19001}, std::size_t{19000}}) {
    test_support::TempHome home;
    std::string text;
    for (std::size_t i = 0; i < before; ++i) text += forecast::encode(forecast::Run{"/p", i, 1000, false, AgentKind::Claude}) + "\n";
    // Written straight to the file, so these lines do not count as appends towards the next trim.
    home.write("forecast.jsonl", text);
    for (std::size_t i = 0; i < forecast::kTrimEvery; ++i) {
      forecast::append(forecast::Run{"/p", before + i, 1000, false, AgentKind::Claude});
    }
    std::string after = home.read("forecast.jsonl");
    if (before + forecast::kTrimEvery > forecast::kTrimAbove) {
      ASSERT_EQ(forecast::kTrimKeep, line_count(after));
      // The newest lines are the ones kept.
      EXPECT_EQ(before + forecast::kTrimEvery - forecast::kTrimKeep,
                std::get<forecast::Run>(*forecast::decode(after.substr(0, after.find('\n')))).at);
    } else {
      EXPECT_EQ(forecast::kTrimAbove, line_count(after));
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / "forecast.jsonl.tmp"));
  }
}

TEST(ForecastLog, PercentilesAndFirstTurnMinutes) {
  // Of ten values, given here in reverse to show that input need not be sorted, the 2nd, 5th and
  // 8th smallest are taken. A single value serves for all three.
  EXPECT_EQ((std::array<std::uint32_t, 3>{2, 5, 8}), forecast::percentiles({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ((std::array<std::uint32_t, 3>{4, 4, 4}), forecast::percentiles({4}));

  auto first = [](std::string project, std::uint64_t ms, AgentKind kind = AgentKind::Claude) {
    return Entry{forecast::Run{std::move(project), 0, ms, true, kind}};
  };
  std::vector<Entry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(first("/p/shop", 60000));
  entries.push_back(first("/p/other", 60000));
  entries.push_back(first("/p/shop", 60000, AgentKind::Codex));
  entries.push_back(forecast::Run{"/p/shop", 0, 60000, false, AgentKind::Claude});
  // Twelve entries but only nine that count: another project, another agent and a turn that was
  // not the first are left out, and ten are needed.
  EXPECT_FALSE(forecast::first_turn_estimate(entries, "/p/shop", AgentKind::Claude));
  // Rounded half up, at least 1; a trailing slash names the same project.
  entries.push_back(first("/p/shop/", 29999));
  EXPECT_EQ((std::array<std::uint32_t, 3>{1, 1, 1}), forecast::first_turn_estimate(entries, "/p/shop", AgentKind::Claude));
  std::vector<Entry> rounding;
  // 90000 ms is 1.5 minutes and rounds to 2, while 89999 rounds to 1. One short turn in ten does
  // not reach the 2nd smallest place, so the low value is still 2.
  for (std::uint64_t ms : {90000ull, 89999ull, 90000ull, 90000ull, 90000ull, 90000ull, 90000ull, 90000ull, 90000ull,
                           90000ull}) {
    rounding.push_back(first("/p", ms));
  }
  EXPECT_EQ((std::array<std::uint32_t, 3>{2, 2, 2}), forecast::first_turn_estimate(rounding, "/p", AgentKind::Claude));
  // Now three turns round to 1, which moves the 2nd smallest to 1 and leaves the 5th and 8th at 2.
  rounding[0] = first("/p", 89999);
  rounding[2] = first("/p", 89999);
  EXPECT_EQ((std::array<std::uint32_t, 3>{1, 2, 2}), forecast::first_turn_estimate(rounding, "/p", AgentKind::Claude));
}

TEST(ForecastLog, CalibrationStopsTrustingAHistoryThatMissesAndTrustsItAgain) {
  auto first = [](std::uint64_t minutes) { return Entry{forecast::Run{"/p", 0, minutes * 60000, true, AgentKind::Claude}}; };
  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i) entries.push_back(first(5));
  EXPECT_EQ((std::array<std::uint32_t, 3>{5, 5, 5}), forecast::first_turn_estimate(entries, "/p", AgentKind::Claude));
  // Turns far outside the range: fewer than half of the last 20 hit.
  for (int i = 0; i < 11; ++i) entries.push_back(first(i % 2 ? 100 : 1));
  EXPECT_FALSE(forecast::first_turn_estimate(entries, "/p", AgentKind::Claude));
  // A steady stretch brings the hit rate back to 60% and more.
  for (int i = 0; i < 40; ++i) entries.push_back(first(7));
  // Only recent turns can count here: over all 81, the six 1s and thirty 5s would hold the low
  // value at 5.
  EXPECT_EQ((std::array<std::uint32_t, 3>{7, 7, 7}), forecast::first_turn_estimate(entries, "/p", AgentKind::Claude));
}

TEST(ForecastLog, UsageRateNeedsFiveLongPairsInOneWindow) {
  const std::uint64_t now = 30ull * 24 * 3600 * 1000;
  const std::uint64_t minute = 60000;
  // A `resets` of 0 stands for a reading without a reset time.
  auto reading = [&](std::uint64_t at, float used, std::uint64_t resets = 0) {
    return Entry{Reading{resets ? std::optional<std::uint64_t>(resets) : std::nullopt, "session", at, used}};
  };
  auto run = [&](std::uint64_t at, std::uint64_t ms, std::string project = "/a") {
    return Entry{forecast::Run{std::move(project), at, ms, false, AgentKind::Claude}};
  };
  std::vector<Entry> entries;
  std::uint64_t t = now - 100 * minute;
  entries.push_back(reading(t, 10));
  // Each round gives one pair: 6 points over 6 + 6 minutes of work, or 0.5 points a minute. Work
  // is summed over projects, so it can exceed the 10 minutes between the readings. Four such pairs
  // are one too few.
  for (int i = 0; i < 4; ++i) {
    // Twelve minutes of work (on two projects) between readings, 6 points used.
    entries.push_back(run(t + minute, 6 * minute, "/a"));
    entries.push_back(run(t + 2 * minute, 6 * minute, "/b"));
    t += 10 * minute;
    entries.push_back(reading(t, 10 + 6.0f * static_cast<float>(i + 1)));
  }
  EXPECT_FALSE(forecast::usage_rate(entries, "session", AgentKind::Claude, now));
  // A reset in between and a pair with 9 minutes of work are skipped.
  entries.push_back(run(t + minute, 12 * minute));
  t += 10 * minute;
  // Usage falls from 34 to 5 here, which can only be a reset. The next pair, 5 to 9, has too
  // little work behind it.
  entries.push_back(reading(t, 5));
  entries.push_back(run(t + minute, 9 * minute));
  t += 10 * minute;
  entries.push_back(reading(t, 9));
  EXPECT_FALSE(forecast::usage_rate(entries, "session", AgentKind::Claude, now));
  entries.push_back(run(t + minute, 12 * minute));
  t += 10 * minute;
  // From 9 to 15 over 12 minutes is the fifth usable pair, again at 0.5.
  entries.push_back(reading(t, 15));
  std::optional<float> rate = forecast::usage_rate(entries, "session", AgentKind::Claude, now);
  ASSERT_TRUE(rate);
  EXPECT_FLOAT_EQ(0.5f, *rate);
  EXPECT_FALSE(forecast::usage_rate(entries, "session", AgentKind::Codex, now));
  EXPECT_FALSE(forecast::usage_rate(entries, "weekly", AgentKind::Claude, now));
  // Readings of other windows (reset times 6 minutes apart) do not pair.
  std::vector<Entry> apart = {reading(now - 50 * minute, 1, 1000000), run(now - 45 * minute, 20 * minute),
                              reading(now - 40 * minute, 9, 1000000 + 6 * minute)};
  EXPECT_FALSE(forecast::usage_rate(apart, "session", AgentKind::Claude, now));
}

}  // namespace
