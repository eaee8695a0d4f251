// The readers of provider limits: reset times, the windows of Codex and
// Claude Code, the usage-limit message of a screen and the time left.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/limits/hit.h"
#include "core/limits/time.h"
#include "core/limits/windows.h"

namespace {

using limits::Json;
using proto::LimitWindow;

// Meant for the well-formed literals of these tests: the result is unwrapped without a check.
Json parse(std::string_view text) { return json::parse(text).value(); }

// Pins the process's time zone for one test (the test owns its process).
class InZone {
 public:
  explicit InZone(const char* tz) {
    setenv("TZ", tz, 1);
    // Changing TZ is not enough by itself: tzset() makes the C library read it again.
    tzset();
  }
  ~InZone() {
    // TZ is left unset afterwards; a value it had before is not put back.
    unsetenv("TZ");
    tzset();
  }
};

// Turns a local wall-clock time into epoch milliseconds. It uses the zone in force at the call, so
// TZ has to be set before the first use in a test.
std::uint64_t local_ms(int year, int month, int day, int hour, int minute = 0) {
  struct tm t {};
  // struct tm counts years from 1900 and months from 0, so October 2026 is stored as 126 and 9.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value leaves it to mktime to work out whether daylight saving time applies on that
  // date.
  t.tm_isdst = -1;
  return static_cast<std::uint64_t>(mktime(&t)) * 1000;
}

TEST(ParseIso8601, Forms) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // An offset is taken away to reach UTC, so 14:00+02:00 is 12:00Z, and a time without a zone
  // counts as UTC. Fractions are cut to milliseconds: .123456 adds 123. A day past the month's end
  // runs on, so 31 February is 3 March in 2025 and 2 March in the leap year 2024. Second 60 rolls
  // into the next minute. Times before 1970 give nothing, as the result is unsigned.
  const Case cases[] = {
      {"2025-06-01T12:00:00Z", 1748779200000},
      {" 2025-06-01 12:00:00z ", 1748779200000},
      {"2025-06-01T14:00:00+02:00", 1748779200000},
      {"2025-06-01T10:00:00-0200", 1748779200000},
      {"2025-06-01T12:00:00.5Z", 1748779200500},
      {"2025-06-01T12:00:00.123456Z", 1748779200123},
      {"2025-06-01T12:01Z", 1748779260000},
      {"2025-06-01T12:00:00", 1748779200000},
      {"+2025-06-01T12:00:00Z", 1748779200000},
      {"2025-02-31T00:00:00Z", 1740960000000},
      {"2024-02-31T00:00:00Z", 1709337600000},
      {"2025-06-01T23:59:60Z", 1748822400000},
      {"2025-06-01", std::nullopt},
      {"2025-06-01t12:00:00Z", std::nullopt},
      {"2025-06-01-02T12:00:00Z", std::nullopt},
      {"2025-13-01T12:00:00Z", std::nullopt},
      {"2025-06-01T24:00:00Z", std::nullopt},
      {"2025-06-01T12:00:00+5:30", std::nullopt},
      {"2025-06-01T12:00:00.5xZ", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2025-06-01T12Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, times::parse_iso8601(c.text)) << c.text;
}

TEST(ParseClock12h, Table) {
  struct Case {
    const char* time;
    const char* suffix;
    std::optional<std::uint16_t> want;
  };
  // The result is minutes since midnight: 12:05 am is 5, 12:05 pm is 12 * 60 + 5 = 725 and 7:00 pm
  // is 1140. The hour must be 1 to 12, the minutes are required, and the suffix has to be exactly
  // "am" or "pm".
  const Case cases[] = {
      {"12:05", "am", 5},          {"12:05", "pm", 725},       {"7:00", "pm", 1140},
      {"+7:00", "am", 420},        {"13:00", "pm", std::nullopt}, {"0:30", "am", std::nullopt},
      {"7:60", "am", std::nullopt}, {"7", "am", std::nullopt},   {"7:00", "PM", std::nullopt},
      {"7:00", "a.m.", std::nullopt}, {"+:00", "am", std::nullopt}, {"7:", "am", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, limits::parse_clock_12h(c.time, c.suffix)) << c.time << c.suffix;
}

// Runs each test once per zone. The zone is set in SetUp, before the test body computes its
// expected times with local_ms().
class ResetPhrase : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_P(ResetPhrase, YearClosestAfterADayAgo) {
  const std::uint64_t oct5 = local_ms(2026, 10, 5, 15);
  // The zone named in the phrase does not shift the result: 3pm is read as local time in all three
  // zones.
  EXPECT_EQ(oct5, limits::parse_reset_phrase("Oct 5 at 3pm (Europe/Paris)", local_ms(2026, 9, 20, 9)));
  // Five hours after the reset the phrase still means this year's date, since a time up to a day
  // ago is accepted.
  EXPECT_EQ(oct5, limits::parse_reset_phrase("Oct 5 at 3pm", local_ms(2026, 10, 5, 20)));
  // Here the reset lies 42 hours back, more than a day, so the phrase moves on to next year.
  EXPECT_EQ(local_ms(2027, 10, 5, 15), limits::parse_reset_phrase("Oct 5 at 3pm", local_ms(2026, 10, 7, 9)));
  // A longer spelling of the month, an ordinal ending, a comma, minutes and capital letters are
  // all accepted.
  EXPECT_EQ(oct5, limits::parse_reset_phrase("octo 5th, at 3:00PM", local_ms(2026, 9, 20, 9)));
  // Around New Year, and a day past the month's end running on.
  EXPECT_EQ(local_ms(2027, 1, 1, 6), limits::parse_reset_phrase("Jan 1 at 6am", local_ms(2026, 12, 31, 23)));
  // Now is 23 hours past the reset, so the year stays 2027. In the next check it is 25 hours past,
  // and the answer becomes 2028.
  EXPECT_EQ(local_ms(2027, 1, 1, 6), limits::parse_reset_phrase("Jan 1 at 6am", local_ms(2027, 1, 2, 5)));
  EXPECT_EQ(local_ms(2028, 1, 1, 6), limits::parse_reset_phrase("Jan 1 at 6am", local_ms(2027, 1, 2, 7)));
  // June has 30 days, so day 31 becomes 1 July.
  EXPECT_EQ(local_ms(2027, 7, 1, 6), limits::parse_reset_phrase("Jun 31 at 6am", local_ms(2027, 3, 1, 12)));
  // None of these fits the form of month, day, "at" and time: a year, a missing date, a two-letter
  // month, a space before pm, a day that is no number, another word for "at" and a trailing
  // character.
  for (const char* text : {"Oct 5, 2026 at 3pm", "3pm", "Oc 5 at 3pm", "Oct 5 at 3 pm", "Oct x at 3pm", "Oct 5 on 3pm",
                           "Oct 5 at 3pm²"})
    EXPECT_EQ(std::nullopt, limits::parse_reset_phrase(text, local_ms(2026, 9, 20, 9))) << text;
}

// POSIX zone strings count hours west of Greenwich, so BRT3 is UTC-3 and JST-9 is UTC+9. None of
// the three has a daylight saving rule, so local days are 24 hours long.
INSTANTIATE_TEST_SUITE_P(ThreeZones, ResetPhrase, ::testing::Values("UTC0", "BRT3", "JST-9"));

TEST(SortWindows, ShortestFirstUnknownLengthLast) {
  // The two windows without a length stand between and after the others, so the result also shows
  // that they keep their input order.
  std::vector<LimitWindow> w(4);
  w[0].id = "week", w[0].window_minutes = 10080;
  w[1].id = "none-a";
  w[2].id = "five", w[2].window_minutes = 300;
  w[3].id = "none-b";
  limits::sort_windows(w);
  std::vector<std::string> ids;
  for (const auto& x : w) ids.push_back(x.id);
  EXPECT_EQ((std::vector<std::string>{"five", "week", "none-a", "none-b"}), ids);
}

TEST(CodexWindows, MainLimitBothKeySpellings) {
  const auto w = limits::codex_windows(parse(R"({"primary":{"usedPercent":42,"windowDurationMins":300,"resetsAt":1760000000},
      "secondary":{"used_percent":7.5,"window_minutes":10080}})"),
                                       false);
  ASSERT_EQ(2u, w.size());
  // The id joins the limit's name and the length in minutes. Without a limit id in the record the
  // name is "codex".
  EXPECT_EQ("codex.codex.300", w[0].id);
  EXPECT_EQ("Session (5h)", w[0].label);
  EXPECT_EQ(42.0f, w[0].used_percent);
  // The input gives seconds and the window keeps milliseconds, so the value is multiplied by 1000.
  EXPECT_EQ(1760000000000u, w[0].resets_at);
  EXPECT_EQ(std::nullopt, w[0].scope);
  EXPECT_EQ("codex.codex.10080", w[1].id);
  EXPECT_EQ("Week", w[1].label);
  EXPECT_EQ(7.5f, w[1].used_percent);
  EXPECT_EQ(std::nullopt, w[1].resets_at);
}

TEST(CodexWindows, ExtraLimitLabelledAndScopedNeverBlockedByTheFlag) {
  const auto w = limits::codex_windows(
      parse(R"({"limitId":"model-x","limitName":"Model X","secondary":{"usedPercent":10,"windowDurationMins":10080}})"), true);
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ("codex.model-x.10080", w[0].id);
  EXPECT_EQ("Week · Model X", w[0].label);
  EXPECT_EQ("Model X", w[0].scope);
  // The flag is true in this call, yet a limit with an id of its own ignores it. The next check
  // shows the flag blocking the main limit at only 10 percent.
  EXPECT_FALSE(w[0].blocked);
  EXPECT_TRUE(limits::codex_windows(parse(R"({"primary":{"usedPercent":10}})"), true)[0].blocked);
  // Without a name the id names the limit.
  EXPECT_EQ("Week · m", limits::codex_windows(parse(R"({"limit_id":"m","limitName":"","primary":{"usedPercent":1,"window_minutes":10080}})"), false)[0].label);
}

TEST(CodexWindows, LengthsAndLabels) {
  struct Case {
    const char* length;
    const char* label;
    const char* id;
  };
  // Whole hours and days get a short label, and 90 minutes stays in minutes. A length that is not
  // a non-negative integer, such as 45.0, -5 or null, counts as missing: the label is then
  // "Limit", and the id ends in the key the window came from.
  const Case cases[] = {
      {"60", "1h", "codex.codex.60"},       {"90", "90 min", "codex.codex.90"},
      {"2880", "2 days", "codex.codex.2880"}, {"4320", "3 days", "codex.codex.4320"},
      {"1440", "Day", "codex.codex.1440"},  {"0", "0 min", "codex.codex.0"},
      {"45.0", "Limit", "codex.codex.primary"}, {"-5", "Limit", "codex.codex.primary"},
      {"null", "Limit", "codex.codex.primary"},
  };
  for (const Case& c : cases) {
    // The length is pasted in as raw JSON, so the table can try a float, a negative number and
    // null.
    const auto w = limits::codex_windows(
        parse(std::string(R"({"primary":{"usedPercent":1,"windowDurationMins":)") + c.length + "}}"), false);
    ASSERT_EQ(1u, w.size()) << c.length;
    EXPECT_EQ(c.label, w[0].label) << c.length;
    EXPECT_EQ(c.id, w[0].id) << c.length;
  }
  // A window without a length sorts after one with it, whatever the key.
  const auto w = limits::codex_windows(
      parse(R"({"primary":{"usedPercent":1},"secondary":{"usedPercent":2,"windowDurationMins":10080}})"), false);
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ("codex.codex.10080", w[0].id);
  EXPECT_EQ("codex.codex.primary", w[1].id);
}

TEST(CodexWindows, SharesResetsAndBlocking) {
  // No share in "primary": one window from "secondary".
  auto w = limits::codex_windows(parse(R"({"primary":{"resetsAt":5},"secondary":{"usedPercent":"9","x":1}})"), false);
  // A window needs a numeric share: the first has none and the second has it as a string, so
  // neither is kept.
  EXPECT_TRUE(w.empty());
  w = limits::codex_windows(parse(R"({"primary":{"windowDurationMins":300},"secondary":{"usedPercent":3}})"), false);
  ASSERT_EQ(1u, w.size());
  // The length given under "primary" goes away with its window and is not lent to "secondary",
  // whose id falls back to its key.
  EXPECT_EQ("codex.codex.secondary", w[0].id);
  // Only a non-negative integer counts as a reset time here. The window itself stays, just without
  // a reset.
  for (const char* reset : {R"("2025-06-01T12:00:00Z")", "-5", "1.5"})
    EXPECT_EQ(std::nullopt, limits::codex_windows(parse(std::string(R"({"primary":{"usedPercent":1,"resetsAt":)") +
                                                        reset + "}}"),
                                                  false)[0]
                                .resets_at)
        << reset;
  // A share of 100 blocks by itself and 99.9 does not. A reached type that is not null blocks the
  // fullest window even below 100, while a null one counts as absent.
  EXPECT_TRUE(limits::codex_windows(parse(R"({"primary":{"usedPercent":100}})"), false)[0].blocked);
  EXPECT_FALSE(limits::codex_windows(parse(R"({"primary":{"usedPercent":99.9}})"), false)[0].blocked);
  EXPECT_TRUE(limits::codex_windows(parse(R"({"rateLimitReachedType":"x","primary":{"usedPercent":99.9}})"), false)[0].blocked);
  EXPECT_FALSE(limits::codex_windows(parse(R"({"rateLimitReachedType":null,"primary":{"usedPercent":99.9}})"), false)[0].blocked);
  // Equal fullest windows: the later of the ordered pair, the longer one.
  w = limits::codex_windows(parse(R"({"rate_limit_reached_type":"w","primary":{"usedPercent":80,"windowDurationMins":10080},
      "secondary":{"usedPercent":80,"windowDurationMins":300}})"),
                            false);
  ASSERT_EQ(2u, w.size());
  // Both shares are 80. After sorting, the 300-minute window comes first and the weekly one
  // second, so the tie goes to the weekly one.
  EXPECT_FALSE(w[0].blocked);
  EXPECT_TRUE(w[1].blocked);
  EXPECT_EQ(10080u, w[1].window_minutes);
  // A share that overflows a float gives no window.
  EXPECT_TRUE(limits::codex_windows(parse(R"({"primary":{"usedPercent":1e300}})"), false).empty());
  // A record that is not an object gives no windows rather than an error.
  EXPECT_TRUE(limits::codex_windows(parse("[1]"), false).empty());
}

TEST(CodexRecordOrder, MainFirstThenById) {
  // The pair sorts by its flag first, and false comes before true, so the main limit leads. An id
  // that is not a string counts as missing, which means the main limit, but an empty string is an
  // id of its own.
  EXPECT_EQ((std::pair<bool, std::string>{false, "codex"}), limits::codex_record_order(parse("{}")));
  EXPECT_EQ((std::pair<bool, std::string>{false, "codex"}), limits::codex_record_order(parse(R"({"limitId":7})")));
  EXPECT_EQ((std::pair<bool, std::string>{true, ""}), limits::codex_record_order(parse(R"({"limitId":""})")));
  // By id alone "a" would come before "codex"; the flag puts the main limit first.
  EXPECT_LT(limits::codex_record_order(parse(R"({"limit_id":"codex"})")),
            limits::codex_record_order(parse(R"({"limitId":"a"})")));
}

TEST(ClaudeWindows, SessionAndWeek) {
  const auto w = limits::claude_windows(parse(R"({"five_hour":{"utilization":37,"resets_at":"2025-06-01T17:00:00Z"},
      "seven_day":{"utilization":12.5}})"));
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ("claude.five_hour", w[0].id);
  EXPECT_EQ("Session (5h)", w[0].label);
  EXPECT_EQ(37.0f, w[0].used_percent);
  // The reset is 17:00Z, five hours or 18,000,000 ms after the 12:00Z value used in the ISO table.
  EXPECT_EQ(1748797200000u, w[0].resets_at);
  EXPECT_EQ(300u, w[0].window_minutes);
  EXPECT_EQ("claude.seven_day", w[1].id);
  EXPECT_EQ(12.5f, w[1].used_percent);
  EXPECT_EQ(std::nullopt, w[1].resets_at);
  EXPECT_EQ(10080u, w[1].window_minutes);
}

TEST(ClaudeWindows, LockedMissingAndWrongTypes) {
  EXPECT_TRUE(limits::claude_windows(parse(R"({"five_hour":{"utilization":3,"locked_reason":"x"}})"))[0].blocked);
  // Any value of locked_reason other than null blocks, even false.
  EXPECT_TRUE(limits::claude_windows(parse(R"({"five_hour":{"utilization":3,"locked_reason":false}})"))[0].blocked);
  EXPECT_FALSE(limits::claude_windows(parse(R"({"five_hour":{"utilization":3,"locked_reason":null}})"))[0].blocked);
  EXPECT_TRUE(limits::claude_windows(parse(R"({"five_hour":{"utilization":100}})"))[0].blocked);
  // A window without a numeric utilization is left out, even when it has a reset time.
  EXPECT_TRUE(limits::claude_windows(parse(R"({"five_hour":{"resets_at":"2025-06-01T17:00:00Z"}})")).empty());
  EXPECT_TRUE(limits::claude_windows(parse(R"({"five_hour":{"utilization":"3"}})")).empty());
  EXPECT_TRUE(limits::claude_windows(parse("{}")).empty());
  // The size of this number is beyond a float's range, so it gives no window.
  EXPECT_TRUE(limits::claude_windows(parse(R"({"seven_day":{"utilization":-1e300}})")).empty());
}

// Reduces windows to their ids, so one comparison checks both which windows came out and their
// order.
std::vector<std::string> ids(const std::vector<LimitWindow>& w) {
  std::vector<std::string> out;
  for (const auto& x : w) out.push_back(x.id);
  return out;
}

TEST(ClaudeWindows, ModelWindows) {
  // "model_scoped" entries come first, in their own order, and one without a display name is
  // skipped. The seven_day_opus window is dropped because that model is already listed,
  // seven_day_sonnet is added, and "limits" is not read while "model_scoped" is present.
  auto w = limits::claude_windows(parse(R"({"model_scoped":[{"display_name":"opus","utilization":5},{"utilization":1},
      {"display_name":"Claude Opus","utilization":2}],"seven_day_opus":{"utilization":9},"seven_day_sonnet":{"utilization":4},
      "limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":"Haiku"}},"percent":1}]})"));
  EXPECT_EQ((std::vector<std::string>{"claude.model.opus", "claude.model.claude-opus", "claude.model.sonnet"}), ids(w));
  // The share is the 5 from "model_scoped", not the 9 from seven_day_opus.
  EXPECT_EQ(5.0f, w[0].used_percent);
  EXPECT_EQ("Week · Sonnet", w[2].label);
  EXPECT_EQ("Sonnet", w[2].scope);
  // An empty "model_scoped" still keeps "limits" out.
  EXPECT_TRUE(limits::claude_windows(parse(R"({"model_scoped":[],"limits":[{"kind":"weekly_scoped",
      "scope":{"model":{"display_name":"Haiku"}},"percent":1}]})"))
                  .empty());
  w = limits::claude_windows(parse(R"({"limits":[{"kind":"weekly_scoped","scope":{"model":{"display_name":"Sonnet 4.5"}},
      "percent":30,"resets_at":"2025-06-01T12:00:00Z"},{"kind":"daily","scope":{"model":{"display_name":"X"}},"percent":1}]})"));
  ASSERT_EQ(1u, w.size());
  // Without "model_scoped" the "limits" list is read, and only its weekly_scoped entry is taken.
  // For the id the name is put in lower case, with the space and the dot turned into dashes.
  EXPECT_EQ("claude.model.sonnet-4-5", w[0].id);
  EXPECT_EQ("Week · Sonnet 4.5", w[0].label);
  EXPECT_EQ(1748779200000u, w[0].resets_at);
}

TEST(ClaudeWindows, ExtraUsage) {
  // Only the boolean true enables extra usage; the string "true" does not.
  for (const char* enabled : {"false", "null", R"("true")"})
    EXPECT_TRUE(limits::claude_windows(parse(std::string(R"({"extra_usage":{"utilization":5,"is_enabled":)") + enabled + "}}"))
                    .empty())
        << enabled;
  auto w = limits::claude_windows(
      parse(R"({"extra_usage":{"is_enabled":true,"utilization":120,"spend_limit_reached":false}})"));
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ("claude.extra", w[0].id);
  EXPECT_EQ("Extra usage (month)", w[0].label);
  EXPECT_EQ("Extra usage", w[0].scope);
  EXPECT_EQ(std::nullopt, w[0].window_minutes);
  // A share of 120 does not block here, unlike in the other windows: extra usage is blocked by
  // spend_limit_reached, as the next check shows.
  EXPECT_FALSE(w[0].blocked);
  EXPECT_TRUE(limits::claude_windows(
                  parse(R"({"extra_usage":{"is_enabled":true,"utilization":1,"spend_limit_reached":true}})"))[0]
                  .blocked);
}

TEST(WindowLabels, Translated) {
  // The override stays on the thread until it is changed, so English is set again at the end for
  // the labels other tests expect.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Semana · Opus", limits::claude_window(limits::Model{"Opus"}, std::nullopt, 1, false)->label);
  EXPECT_EQ("2 días", limits::window_label(2880));
  i18n::set_thread_override(i18n::Lang::En);
}

TEST(HitResetAt, Messages) {
  // Has to stand before the local_ms() calls, which read the process's zone.
  InZone zone("BRT3");
  const std::uint64_t now = local_ms(2026, 12, 29, 9, 15);
  const std::uint64_t today_1730 = local_ms(2026, 12, 29, 17, 30);
  struct Case {
    const char* screen;
    std::optional<std::uint64_t> want;
  };
  // The text must mention the usage limit, in any case of letters, and have a space before am or
  // pm. Without a date the time means today, and with one the date is taken even when it is long
  // past. Of two times, the one that ends the message counts. Only punctuation may follow the
  // time, so "pm,." passes and "pm soon." does not.
  const Case cases[] = {
      {"You've hit your usage limit\n   Try again at 5:30 PM.", today_1730},
      {"usage limit reached. try again at jun 5th, 2026 5:30 pm.", local_ms(2026, 6, 5, 17, 30)},
      {"Usage LIMIT; try again at 1:00 am. try again at 5:30 pm.", today_1730},
      {"usage limit · try again at 5:30 pm,.", today_1730},
      {"usage limit · try again at 5:30 pm soon.", std::nullopt},
      {"try again at 5:30 PM.", std::nullopt},
      {"usage limit, try again at 5:30pm.", std::nullopt},
      {"usage limit, try again at 17:30.", std::nullopt},
      {"usage limit, try again at jun 5 2026 at 5:30 pm.", std::nullopt},
      {"usage limit, try again at 5, 2026 5:30 pm.", std::nullopt},
      {"usage limit, try again at foo 5, 2026 5:30 pm.", std::nullopt},
      {"usage limit, try again at jun x, 2026 5:30 pm.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, limits::hit_reset_at(c.screen, now)) << c.screen;
  // Already past today: still today's time.
  EXPECT_EQ(local_ms(2026, 12, 29, 8, 0), limits::hit_reset_at("usage limit. try again at 8:00 am.", now));
}

TEST(TimeLeft, Table) {
  struct Case {
    std::uint64_t left;
    const char* text;
  };
  // Units are cut, not rounded: 59,999 ms is still under a minute and 3,599,999 ms is 59 min.
  // Minutes after an hour take two digits, so 7,500,000 ms, or 125 minutes, gives "2h 05m". From
  // one day on minutes are dropped: 89,999,999 ms is "1d", and one millisecond more makes "1d 1h".
  const Case cases[] = {
      {59'999, "less than 1 min"}, {60'000, "1 min"},       {3'599'999, "59 min"},   {3'600'000, "1h"},
      {3'660'000, "1h 01m"},       {86'399'999, "23h 59m"}, {86'400'000, "1d"},      {89'999'999, "1d"},
      {90'000'000, "1d 1h"},       {7'500'000, "2h 05m"},
  };
  const std::uint64_t now = 1'800'000'000'000;
  for (const Case& c : cases) EXPECT_EQ(c.text, limits::time_left(now + c.left, now)) << c.left;
  // The reset is 5 ms in the past. Both times are unsigned, so a plain subtraction would wrap to a
  // huge number instead of giving the shortest text.
  EXPECT_EQ("less than 1 min", limits::time_left(now - 5, now));
}

}  // namespace
