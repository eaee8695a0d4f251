// The limits table's refresh decisions on a given clock, its saved file, the
// probe runner against CLIs that misbehave, and the three probes against
// stand-in CLIs playing scenario files in a scratch home.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/daemon/limits/probe.h"
#include "cli/daemon/limits/table.h"
#include "cli/limits.h"
#include "core/json.h"
#include "core/limits/time.h"
#include "core/times.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/temp_home.h"
#include "tests/support/zone.h"

namespace {

using limits::LimitEntry;
using limits::RefreshMode;
using proto::AgentKind;

constexpr std::uint64_t kMin = 60'000;
// A fixed instant in milliseconds, 2027-01-15 08:00 UTC, so the decisions below do not depend on
// the real clock.
constexpr std::uint64_t kT0 = 1'800'000'000'000;

// An entry that could be probed: it has a path, so it counts as installed, and its last attempt
// was at kT0 unless the caller says otherwise.
LimitEntry row(AgentKind agent, std::uint32_t failures = 0, std::uint64_t last = kT0) {
  LimitEntry r;
  r.limits.agent = agent;
  r.path = "/usr/bin/true";
  r.failures = failures;
  r.last_attempt = last;
  return r;
}

TEST(LimitsRefresh, BackOffDoubles) {
  // Two to the power of the failure count, in minutes, capped at 30: the fifth failure would give
  // 32 and gets 30. No failure means no wait at all.
  const std::uint64_t want[] = {0, 2, 4, 8, 16, 30, 30, 30};
  for (std::uint32_t f = 0; f < 8; ++f) EXPECT_EQ(want[f] * kMin, limits::back_off_ms(f)) << f;
}

TEST(LimitsRefresh, DecisionsOnAClock) {
  struct Case {
    const char* what;
    LimitEntry r;
    RefreshMode mode;
    bool working;
    std::uint64_t elapsed;
    bool due;
  };
  LimitEntry reset_passed = row(AgentKind::Claude);
  // One window whose reset falls three minutes after the last attempt. A periodic pass at four
  // minutes is due because of it, long before the usual 15; at two minutes it is not.
  reset_passed.limits.windows.resize(1);
  reset_passed.limits.windows[0].resets_at = kT0 + 3 * kMin;
  LimitEntry reset_backed = reset_passed;
  // Three failures mean a back-off of 8 minutes, which holds even though the window's reset has
  // passed.
  reset_backed.failures = 3;
  LimitEntry none = row(AgentKind::Claude);
  // Without a path there is no CLI to run, so even a forced refresh is not due.
  none.path.reset();
  LimitEntry running = row(AgentKind::Claude);
  // A probe already under way blocks a second one, forced or not.
  running.limits.refreshing = true;
  // Pairs around a limit show that it is inclusive: 59'999 ms is too early, 60'000 is due. The
  // longer of the interval and the back-off decides: four failures give 16 minutes against the
  // periodic 15, and nine give 30 even while an agent is working, when the interval is only 5.
  // Forced skips both waits.
  const Case cases[] = {
      {"normal, under a minute", row(AgentKind::Claude), RefreshMode::Normal, false, 59'999, false},
      {"normal, a minute", row(AgentKind::Claude), RefreshMode::Normal, false, kMin, true},
      {"normal, Antigravity under 5 min", row(AgentKind::Antigravity), RefreshMode::Normal, false, 4 * kMin, false},
      {"normal, Antigravity at 5 min", row(AgentKind::Antigravity), RefreshMode::Normal, false, 5 * kMin, true},
      {"normal, one failure: 2 min", row(AgentKind::Codex, 1), RefreshMode::Normal, false, 2 * kMin - 1, false},
      {"forced right after a failure", row(AgentKind::Codex, 5), RefreshMode::Forced, false, 0, true},
      {"forced while running", running, RefreshMode::Forced, false, 0, false},
      {"not installed", none, RefreshMode::Forced, false, 0, false},
      {"periodic inside 15 min", row(AgentKind::Claude), RefreshMode::Periodic, false, 14 * kMin, false},
      {"periodic at 15 min", row(AgentKind::Claude), RefreshMode::Periodic, false, 15 * kMin, true},
      {"periodic working at 5 min", row(AgentKind::Claude), RefreshMode::Periodic, true, 5 * kMin, true},
      {"periodic, 4 failures: 16 min", row(AgentKind::Claude, 4), RefreshMode::Periodic, false, 15 * kMin, false},
      {"periodic, 4 failures at 16 min", row(AgentKind::Claude, 4), RefreshMode::Periodic, false, 16 * kMin, true},
      {"periodic, 9 failures: 30 min", row(AgentKind::Claude, 9), RefreshMode::Periodic, true, 29 * kMin, false},
      {"periodic, reset passed", reset_passed, RefreshMode::Periodic, false, 4 * kMin, true},
      {"periodic, reset not yet", reset_passed, RefreshMode::Periodic, false, 2 * kMin, false},
      {"periodic, reset passed but 8 min back-off", reset_backed, RefreshMode::Periodic, false, 7 * kMin, false},
      {"periodic, reset passed after 8 min", reset_backed, RefreshMode::Periodic, false, 8 * kMin, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.due, limits::due(c.r, c.mode, c.working, kT0 + c.elapsed)) << c.what;
}

TEST(LimitsTable, SavedRowsComeBackStale) {
  // Only the first row gets windows; the other two check that an entry with nothing to show is
  // left out of the file and still comes back as a fresh row.
  std::vector<LimitEntry> rows{row(AgentKind::Claude), row(AgentKind::Codex), row(AgentKind::Antigravity)};
  rows[0].limits.plan = "Max 20x";
  rows[0].limits.windows.resize(1);
  rows[0].limits.windows[0].id = "claude.five_hour";
  // 37.5 has an exact binary form, so going through text cannot change it.
  rows[0].limits.windows[0].used_percent = 37.5f;
  rows[0].limits.status = proto::LimitStatus::Live{};
  rows[0].limits.updated_at = kT0;
  // Set on purpose: if the flag came back from the file, due() would refuse the row although no
  // probe is running.
  rows[0].limits.refreshing = true;
  const std::string text = limits::saved_text(rows);
  const nlohmann::ordered_json saved = json::parse(text).value();
  ASSERT_EQ(1u, saved.size());  // only rows with windows
  EXPECT_EQ("Claude", saved[0]["agent"]);
  // The file keeps the status as it was, Live here; it is reading the file back that turns it into
  // Stale.
  EXPECT_EQ("Live", saved[0]["status"]);
  EXPECT_NE(std::string::npos, text.find("\n  {"));

  // The second argument names no real directory, so no CLI is found and the restored row has no
  // path.
  const std::vector<LimitEntry> back = limits::rows_from(text, "/nowhere");
  // Reading gives a row for each of the three agents in fixed order, however few were saved.
  ASSERT_EQ(3u, back.size());
  EXPECT_TRUE(back[0].limits.status.is<proto::LimitStatus::Stale>());
  EXPECT_FALSE(back[0].limits.refreshing);
  EXPECT_EQ("Max 20x", back[0].limits.plan);
  EXPECT_EQ(kT0, back[0].limits.updated_at);
  EXPECT_FALSE(back[0].path);
  EXPECT_TRUE(back[1].limits.status.is<proto::LimitStatus::Pending>());
  EXPECT_EQ(AgentKind::Antigravity, back[2].limits.agent);
  // An unreadable file and a row without windows: fresh rows.
  for (const char* bad : {"{", R"([{"agent":"Claude","plan":null,"windows":[],"status":"Live","updated_at":null,"refreshing":false}])"})
    EXPECT_TRUE(limits::rows_from(std::string_view(bad), "").at(0).limits.status.is<proto::LimitStatus::Pending>()) << bad;
}

// A plain script in `dir`, for what the probe runner does with any program.
std::filesystem::path script(const test_support::TempDir& dir, const char* name, const std::string& body) {
  // The interpreter is named by its full path, so the script starts even in an environment without
  // PATH.
  const std::filesystem::path p = dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

// For processes that are not children of the test and cannot be waited for. A zombie counts as
// ended, since when it disappears depends on whoever has to reap it.
bool gone_or_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The line reads pid, name in brackets, state. The name may itself hold spaces or brackets, so
  // the search is for the last closing one: in "4242 (sh) Z 1" it stands at index 8 and the state
  // two further on, at 10.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProbeRunner, DeafCliAndGrandchildEndWithTheGroup) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "claude", "deaf");
  // The last argument is the deadline in seconds; 1 keeps the wait for the silent CLI short.
  auto started = limits::start_probe(cli, {}, {{"PATH", "/usr/bin:/bin"}}, {}, false, 1);
  ASSERT_TRUE(std::holds_alternative<limits::ProbeChild>(started));
  auto& child = std::get<limits::ProbeChild>(started);
  // Noted before stop(), because the check afterwards needs the number of a process that no longer
  // exists.
  const pid_t leader = child.pid();
  const std::optional<std::string> first = child.next_line();
  ASSERT_TRUE(first);
  const pid_t grandchild = std::stoi(*first);
  EXPECT_EQ(std::nullopt, child.next_line());  // silence until the deadline
  EXPECT_TRUE(child.past_deadline());
  child.stop();
  // Signal 0 sends nothing and only asks whether the pid exists. It would still succeed for a
  // zombie, so -1 shows that stop() has also waited for the leader.
  EXPECT_EQ(-1, ::kill(leader, 0));  // reaped, not a zombie of ours
  // Up to 500 looks 10 ms apart, about five seconds, because the grandchild may vanish a little
  // after stop() returns.
  for (int i = 0; i < 500 && !gone_or_zombie(grandchild); ++i) ::usleep(10'000);
  EXPECT_TRUE(gone_or_zombie(grandchild));
}

// The daemon's stop ends a probe still waiting on its CLI, group and all:
// the CLI has a session of its own and would outlive the daemon.
TEST(ProbeRunner, TheDaemonsStopEndsARunningProbesGroup) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "codex", "deaf");
  // The deadline of 30 seconds is far longer than the five-second poll below, so the deadline
  // cannot be what ends the group here.
  auto started = limits::start_probe(cli, {}, {{"PATH", "/usr/bin:/bin"}}, {}, false, 30);
  ASSERT_TRUE(std::holds_alternative<limits::ProbeChild>(started));
  auto& child = std::get<limits::ProbeChild>(started);
  const std::optional<std::string> first = child.next_line();
  ASSERT_TRUE(first);
  const pid_t grandchild = std::stoi(*first);
  // Takes no handle: it has to reach the running probe by itself, while the test still holds the
  // child.
  limits::end_probes();
  // The leader may well be a zombie at this point, as the test has not called stop() on it yet, so
  // the looser check is used for both.
  for (int i = 0; i < 500 && !(gone_or_zombie(child.pid()) && gone_or_zombie(grandchild)); ++i) ::usleep(10'000);
  EXPECT_TRUE(gone_or_zombie(child.pid()));
  EXPECT_TRUE(gone_or_zombie(grandchild));
  child.stop();
}

TEST(ProbeRunner, LinesAfterAQuickExitAndStartFailure) {
  test_support::TempHome home;
  // Three cases in one output: trailing blanks and a carriage return, a byte that is not valid
  // UTF-8, and a last line without a newline.
  const auto cli = script(home, "quick", "echo one\nprintf 'two  \\r\\n'\nprintf 'bad \\377 byte'\n");
  auto started = limits::start_probe(cli, {}, {}, {}, false, 30);
  auto& child = std::get<limits::ProbeChild>(started);
  // The blanks and the carriage return are gone, byte 0xFF has become the replacement character
  // U+FFFD, and the unfinished last line is kept and closed with a newline.
  EXPECT_EQ("one\ntwo\nbad \xEF\xBF\xBD byte\n", child.read_all());
  // The reading ended because the program exited, which must not be mistaken for a timeout.
  EXPECT_FALSE(child.past_deadline());
  child.stop();

  auto failed = limits::start_probe(home.path() / "missing", {}, {}, {}, false, 30);
  ASSERT_TRUE(std::holds_alternative<limits::ProbeFailure>(failed));
  EXPECT_EQ("Could not read the limits right now", std::get<limits::ProbeFailure>(failed).message);
  // The message is the general one for the user; the path goes into the detail. Only the start is
  // compared, so the wording of the cause is left open.
  EXPECT_TRUE(std::get<limits::ProbeFailure>(failed).detail.starts_with("could not run " + (home.path() / "missing").string() + ": "));
}

TEST(ProbeRunner, EnvironmentIsExactlyTheLoginOne) {
  test_support::TempHome home;
  test_support::ScopedEnv leak("VORO_LEAK", "yes");
  const auto cli = script(home, "env", "echo \"[$VORO_LEAK][$LOGIN][$AGY_CLI_DISABLE_AUTO_UPDATE]\"\n");
  // The first map is the login environment and the second holds additions for this probe.
  // VORO_LEAK is set in the test process alone and must print as empty.
  auto started = limits::start_probe(cli, {}, {{"LOGIN", "mine"}}, {{"AGY_CLI_DISABLE_AUTO_UPDATE", "1"}}, false, 30);
  auto& child = std::get<limits::ProbeChild>(started);
  EXPECT_EQ("[][mine][1]", child.next_line());
  child.stop();
}

TEST(ProbeHelpers, SignInJsonAndCapitals) {
  // The capital L shows that the sign-in wording is matched without regard to case.
  EXPECT_EQ("Sign in to Codex to see the limits", limits::failure_for(AgentKind::Codex, "You are not Logged in").message);
  EXPECT_EQ("Sign in to Claude Code to see the limits", limits::failure_for(AgentKind::Claude, "HTTP 401").message);
  // Text that does not speak of signing in gets the general message, and the CLI's own words are
  // kept as the detail.
  const auto plain = limits::failure_for(AgentKind::Codex, "rate limited, slow down");
  EXPECT_EQ("Could not read the limits right now", plain.message);
  EXPECT_EQ("rate limited, slow down", plain.detail);
  // The object may span several lines, or stand on one line among other text with a carriage
  // return after it. An array alone does not count, and the result is then empty.
  EXPECT_EQ(2, (*limits::find_json_object("{\n \"a\": 2\n}\n"))["a"]);
  EXPECT_EQ(1, (*limits::find_json_object("text\n{\"b\":1}\r\n[3]\nmore\n"))["b"]);
  EXPECT_EQ(std::nullopt, limits::find_json_object("no json here\n[1]"));
  EXPECT_EQ("Pro", limits::capitalize("pro"));
  EXPECT_EQ("", limits::capitalize(""));
}

// HOME points the probes at the scratch directory, so they read the files a test writes there and
// not those of the real user.
limits::Env scratch_env(const test_support::TempHome& home) {
  return {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
}

TEST(ClaudeProbe, FreshCacheStartsNoCli) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "claude", "claude-answers",
                                                     {{"five_hour_reset", "2026-12-29T17:30:00Z"}});
  const limits::Env env = scratch_env(home);
  const std::uint64_t now = times::now_ms();
  home.write(".claude.json", test_support::claude_json_fixture(now - 30'000, "2026-12-29T15:00:00Z"));
  // The last argument is the greatest age in milliseconds at which the cached file is still taken:
  // 30 seconds old passes a limit of 60.
  auto result = limits::probe_claude(cli, env, 60'000);
  auto& reading = std::get<limits::LimitReading>(result);
  EXPECT_EQ("Max 20x", reading.plan);
  EXPECT_EQ(now - 30'000, reading.updated_at);
  ASSERT_EQ(2u, reading.windows.size());
  EXPECT_EQ(37.0f, reading.windows[0].used_percent);
  EXPECT_EQ(*times::parse_iso8601("2026-12-29T15:00:00Z"), reading.windows[0].resets_at);
  EXPECT_EQ(96.0f, reading.windows[1].used_percent);
  // An empty record means that the CLI was not run.
  EXPECT_EQ("", test_support::fake_argv(cli));

  // Two minutes old: a periodic pass takes it, a request asks the CLI.
  home.write(".claude.json", test_support::claude_json_fixture(now - 120'000, "2026-12-29T15:00:00Z"));
  // The same file, 120 seconds old, is within a limit of 300 seconds and beyond one of 60, so the
  // next call with 60'000 has to run the CLI.
  EXPECT_EQ(now - 120'000, std::get<limits::LimitReading>(limits::probe_claude(cli, env, 300'000)).updated_at);
  EXPECT_EQ("", test_support::fake_argv(cli));
  result = limits::probe_claude(cli, env, 60'000);
  auto& live = std::get<limits::LimitReading>(result);
  EXPECT_EQ("Max 20x", live.plan);  // the tier wins over the subscription type
  ASSERT_EQ(2u, live.windows.size());
  EXPECT_EQ(*times::parse_iso8601("2026-12-29T17:30:00Z"), live.windows[0].resets_at);
  EXPECT_NE(std::string::npos, test_support::fake_argv(cli).find("--input-format stream-json"));

  // Another account's cache is not ours.
  home.write(".claude.json", test_support::claude_json_fixture(now - 1'000, "2026-12-29T15:00:00Z", "someone-else"));
  // This cache is one second old and would pass on age alone; the 17:30 shows that the account was
  // compared as well and the CLI asked.
  EXPECT_EQ(*times::parse_iso8601("2026-12-29T17:30:00Z"),
            std::get<limits::LimitReading>(limits::probe_claude(cli, env, 300'000)).windows.at(0).resets_at);
}

TEST(ClaudeProbe, UsageTextWhenTheLiveAnswerFails) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "claude", "claude-usage-text");
  // The live request comes first; when it yields no reading, the CLI is run again with /usage and
  // its text is read instead.
  auto result = limits::probe_claude(cli, scratch_env(home), 60'000);
  auto& reading = std::get<limits::LimitReading>(result);
  ASSERT_EQ(2u, reading.windows.size());
  EXPECT_EQ("claude.five_hour", reading.windows[0].id);
  EXPECT_TRUE(reading.windows[0].resets_at);
  EXPECT_EQ("claude.model.opus", reading.windows[1].id);
  // A window without a reset time is kept, with the time left empty.
  EXPECT_FALSE(reading.windows[1].resets_at);
  EXPECT_NE(std::string::npos, test_support::fake_argv(cli).find("--output-format json /usage"));
}

TEST(ClaudeProbe, SignedOutAndSilent) {
  test_support::TempHome home;
  struct Case {
    const char* scenario;
    const char* message;
    const char* detail;
  } cases[] = {
      {"claude-signed-out", "Sign in to Claude Code to see the limits", "Not logged in · Please run /login"},
      {"silence", "Could not read the limits right now",
       "get_usage: Claude Code exited without answering; /usage: no usage line"},
  };
  // For the signed-out CLI the detail is its own sentence. For the silent one it joins the reasons
  // of both attempts, the live request and /usage, with a semicolon.
  for (const Case& c : cases) {
    const auto cli = test_support::install_limits_fake(home.path(), "claude", c.scenario);
    auto result = limits::probe_claude(cli, scratch_env(home), 60'000);
    ASSERT_TRUE(std::holds_alternative<limits::ProbeFailure>(result)) << c.scenario;
    EXPECT_EQ(c.message, std::get<limits::ProbeFailure>(result).message) << c.scenario;
    EXPECT_EQ(c.detail, std::get<limits::ProbeFailure>(result).detail) << c.scenario;
  }
}

// A CLI deaf to SIGTERM, and its grandchild too: the probe gives up at its
// 30 s deadline, and after the 1 s grace nothing of the group is left.
TEST(ClaudeProbe, ADeafCliEndsAtTheDeadlineWithItsGroup) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "claude", "deaf");
  const auto started = std::chrono::steady_clock::now();
  auto result = limits::probe_claude(cli, scratch_env(home), 60'000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<limits::ProbeFailure>(result));
  EXPECT_EQ("Could not read the limits right now", std::get<limits::ProbeFailure>(result).message);
  // No part about /usage follows, unlike for the silent CLI, because the second attempt is not
  // made after a timeout.
  EXPECT_EQ("get_usage: timed out", std::get<limits::ProbeFailure>(result).detail);
  // Only the lower bound is checked; an upper one could fail on a busy machine.
  EXPECT_GE(took, std::chrono::seconds(30));
  const std::vector<pid_t> grandchildren = test_support::fake_grandchildren(cli);
  ASSERT_EQ(1u, grandchildren.size());
  for (int i = 0; i < 500 && !gone_or_zombie(grandchildren[0]); ++i) ::usleep(10'000);
  EXPECT_TRUE(gone_or_zombie(grandchildren[0]));
  // Only the one run: a timed-out live request asks nothing more.
  const std::string runs = test_support::fake_argv(cli);
  // The record holds one line for each run, so counting newlines counts the runs.
  EXPECT_EQ(1, std::count(runs.begin(), runs.end(), '\n')) << runs;
}

TEST(CodexProbe, SignedOutFallsBackToTheNewestSessionFile) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "codex", "codex-signed-out");
  test_support::copy_codex_sessions(home.path() / ".codex", 300 * 1024);
  auto result = limits::probe_codex(cli, scratch_env(home));
  // The probe still reports a failure, and the older reading travels inside it, so the caller can
  // show the numbers together with the reason.
  auto& failure = std::get<limits::ProbeFailure>(result);
  EXPECT_EQ("Sign in to Codex to see the limits", failure.message);
  ASSERT_TRUE(failure.fallback);
  EXPECT_EQ("Plus", failure.fallback->plan);
  ASSERT_EQ(2u, failure.fallback->windows.size());
  EXPECT_EQ(33.0f, failure.fallback->windows[0].used_percent);
  // 2026-12-28 13:10 UTC in milliseconds.
  EXPECT_EQ(1798463400000u, failure.fallback->windows[0].resets_at);
  EXPECT_EQ(61.0f, failure.fallback->windows[1].used_percent);
  EXPECT_EQ(*times::parse_iso8601("2026-12-28T10:12:54.219Z"), failure.fallback->updated_at);
  EXPECT_EQ("app-server --listen stdio://\n", test_support::fake_argv(cli));

  // A missing directory gives an empty result and not an error.
  EXPECT_FALSE(limits::codex_session_reading(home.path() / "nowhere"));
}

TEST(CodexProbe, AppServerAnswer) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "codex", "codex-two-limits");
  auto result = limits::probe_codex(cli, scratch_env(home));
  auto& reading = std::get<limits::LimitReading>(result);
  EXPECT_EQ("Pro Lite", reading.plan);
  ASSERT_EQ(2u, reading.windows.size());
  EXPECT_EQ("codex.codex.300", reading.windows[0].id);
  // Blocking is noted for each window by itself: the first is used up while the second is still
  // open.
  EXPECT_TRUE(reading.windows[0].blocked);
  EXPECT_FALSE(reading.windows[1].blocked);
}

TEST(AgyProbe, GroupsAndBuckets) {
  // Buckets out of order and with gaps: a window of "5m", one with neither id nor fraction, one
  // without a fraction, and one with a negative fraction.
  const auto groups = json::parse(R"([{"name":"Gemini and Claude Models","buckets":[
      {"id":"w","window":"5m","remaining_fraction":0.5},
      {"id":"d","window":"daily","remaining_fraction":0.25,"reset_time":"2025-06-01T12:00:00Z"},
      {"window":"weekly"},
      {"id":"h","window":"5h"},{"id":"x","window":"2w","remaining_fraction":-1}]}])")
                          .value();
  const auto w = limits::agy_windows(groups);
  // Five buckets give four windows. The one without an id is dropped; the rest are sorted by
  // length, 300, 1440 and 20160 minutes, with the unknown length last.
  ASSERT_EQ(4u, w.size());
  EXPECT_EQ("agy.h", w[0].id);
  EXPECT_EQ("Gemini/Claude · 5h", w[0].label);
  // A missing remaining fraction counts as nothing left, so the window is fully used and blocked.
  EXPECT_EQ(100.0f, w[0].used_percent);
  EXPECT_TRUE(w[0].blocked);
  EXPECT_EQ("Gemini/Claude · Day", w[1].label);
  // The answer gives what remains, the table what is used: 1 - 0.25 is 75 percent.
  EXPECT_EQ(75.0f, w[1].used_percent);
  EXPECT_FALSE(w[1].blocked);
  EXPECT_EQ(1748779200000u, w[1].resets_at);
  // Two weeks: 2 × 7 × 1440 minutes.
  EXPECT_EQ(20160u, w[2].window_minutes);
  EXPECT_EQ("agy.w", w[3].id);
  // "5m" is not taken as a length, so the label has no suffix to show and the window sorts to the
  // end.
  EXPECT_FALSE(w[3].window_minutes);
  EXPECT_EQ("Gemini/Claude", w[3].scope);
}

TEST(AgyProbe, SignInStatus) {
  test_support::TempHome home;
  const auto cli = test_support::install_limits_fake(home.path(), "agy", "agy-signed-out");
  auto result = limits::probe_agy(cli, scratch_env(home));
  auto& failure = std::get<limits::ProbeFailure>(result);
  EXPECT_EQ("Sign in to Antigravity to see the limits", failure.message);
  // The detail quotes the status and the error text from the answer, while the message stays the
  // plain request to sign in.
  EXPECT_EQ(R"(status "ERROR" "missing credential")", failure.detail);
  EXPECT_NE(std::string::npos, test_support::fake_argv(cli).find("-p /usage --output-format json"));
}

}  // namespace

namespace {

TEST(LimitsCommand, BlocksBarsAndTheClosestWindow) {
  // A fixed zone, because the reset time is printed as local clock time.
  const test_support::Zone zone("UTC0");
  const std::uint64_t now = 1'798'551'000'000;  // 2026-12-29 13:30 UTC
  proto::ProviderLimits claude;
  claude.agent = AgentKind::Claude;
  claude.plan = "Max 20x";
  claude.status = proto::LimitStatus::Live{};
  claude.updated_at = now;
  claude.windows.resize(2);
  claude.windows[0].label = "Session (5h)";
  claude.windows[0].used_percent = 37;
  claude.windows[0].window_minutes = 300;
  // 7'500 seconds are 2 h 05 min; added to 13:30 this gives the 15:35 expected below.
  claude.windows[0].resets_at = now + 7'500'000;  // 2h 05m
  claude.windows[1].label = "Week";
  claude.windows[1].used_percent = 96;
  claude.windows[1].window_minutes = 10080;
  proto::ProviderLimits codex;
  codex.agent = AgentKind::Codex;
  // This row has no windows and no time of reading, so its reason is printed in their place.
  codex.status = proto::LimitStatus::Unavailable{"Sign in to Codex to see the limits"};
  const std::string text = cli::limits_text({claude, codex}, now);
  EXPECT_NE(std::string::npos, text.find("\x1b[1mClaude Code\x1b[0m · Max 20x")) << text;
  // 37 percent fills four of ten cells, and the six empty ones are dimmed. The plain parts still
  // carry a reset code, which is why the expected text is full of them.
  EXPECT_NE(std::string::npos, text.find("  Session (5h)  \x1b[0m 37%\x1b[0m  \x1b[0m████\x1b[2m░░░░░░\x1b[0m  \x1b[2mresets in 2h 05m (15:35)"))
      << text;
  EXPECT_NE(std::string::npos, text.find("\x1b[31m 96%")) << text;
  EXPECT_NE(std::string::npos, text.find("\x1b[2mSign in to Codex to see the limits\x1b[0m")) << text;
  // The highest percentage among the windows wins, 96 over 37; Codex has none and takes no part.
  EXPECT_NE(std::string::npos, text.find("\nClosest to the limit: Claude Code · Week (96%)\n")) << text;
  EXPECT_EQ("No agent with plan limits installed (Claude Code, Codex or Antigravity).\n", cli::limits_text({}, now));
}

}  // namespace
