// The limits in a real daemon: the stand-in claude, codex and agy on the
// login PATH of a scratch home answer `voro limits --now`; the saved rows
// come back Stale to a menu-bar client after a restart; and a session whose
// agent prints a usage-limit message gets its reset time.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/limits.h"
#include "core/times.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A POSIX time zone in which the instant `at` reads `hour`:`minute`, so a
// reset time the test cannot choose still shows the clock it expects.
std::string zone_showing(std::uint64_t at, int hour, int minute) {
  // Minutes since UTC midnight, 0 to 1439; the seconds within the minute are cut off.
  const int utc = static_cast<int>(at / 60'000 % 1440);
  // The remainder of a negative number is negative in C++, so 1440 is added and the remainder
  // taken again. With 17:30 wanted at 20:00 UTC, 1050 - 1200 = -150 becomes 1290, the next line
  // brings it back to -150, and the zone reads VRO2:30.
  int ahead = ((hour * 60 + minute - utc) % 1440 + 1440) % 1440;
  // Past half a day the shorter way round is behind UTC, which keeps the offset within twelve
  // hours either way.
  if (ahead > 720) ahead -= 1440;
  const int west = -ahead;  // POSIX counts hours west of Greenwich
  char text[32];
  // The sign is printed apart from the hours, because an offset under an hour has zero hours and
  // would lose it: 30 minutes ahead of UTC must read VRO-0:30.
  std::snprintf(text, sizeof text, "VRO%s%d:%02d", west < 0 ? "-" : "", std::abs(west) / 60, std::abs(west) % 60);
  return text;
}

// The output changes colour inside a line, so a phrase that spans two colours can only be found
// once the escape sequences are gone.
std::string without_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// An instant as the CLIs write it: "2026-12-29T17:30:00.250Z".
std::string iso(std::uint64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  // strftime returns the length without the closing null, so the milliseconds written next start
  // on that null and join the text.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03uZ", static_cast<unsigned>(ms % 1000));
  return text;
}

// A daemon whose user's login PATH holds the three stand-ins.
class LimitsLive : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  // This body runs before the members are destroyed: the daemon ends first, while HOME and the
  // scratch directories are still in place, and the orphans after it.
  ~LimitsLive() override {
    daemon.reset();
    holder::end_orphans();
  }

  fs::path bin() const { return user_home.path() / ".local/bin"; }

  void install_all(const std::string& claude, const std::string& codex, const std::string& agy,
                   const std::map<std::string, std::string>& values = {}) {
    install(claude_cli, "claude", claude, values);
    install(codex_cli, "codex", codex, values);
    install(agy_cli, "agy", agy, values);
  }
  void install(fs::path& at, const char* program, const std::string& scenario, const std::map<std::string, std::string>& values) {
    at = test_support::install_limits_fake(bin(), program, scenario, values);
  }

  void start() { daemon.emplace(VORO_BINARY, 20s, 5s); }

  // The order of these members matters: the HOME variable takes its value from user_home and must
  // be declared after it. Members are destroyed in reverse, so the variable also goes before the
  // directory does.
  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  std::optional<test_support::ScopedEnv> zone;
  fs::path claude_cli, codex_cli, agy_cli;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(LimitsLive, NowPrintsTheThreeProvidersAndSavesThem) {
  const std::uint64_t now = times::now_ms();
  // 40 s of slack: the probes run and the table prints within them.
  const std::uint64_t reset = now + 2 * 3'600'000 + 5 * 60'000 + 40'000;
  // The extra half minute makes zone_showing() round the reset to the nearest minute instead of
  // cutting its seconds off: a reset at 14:29:45 UTC counts as 14:30, and the table is expected to
  // show 17:30 for it.
  zone.emplace("TZ", zone_showing(reset + 30'000, 17, 30));
  // Two of the reset values are ISO text; primary_reset is whole seconds since 1970, hence the
  // division by 1000.
  install_all("claude-answers", "codex-answers", "agy-answers",
              {{"five_hour_reset", iso(reset)},
               {"primary_reset", std::to_string((now + 3 * 3'600'000) / 1000)},
               {"day_reset", iso(now + 20 * 3'600'000)}});
  // Ten minutes old: a request for now asks the CLI all the same.
  user_home.write(".claude.json", test_support::claude_json_fixture(now - 600'000, iso(reset)));
  start();

  const voro_run::Ran ran = voro_run::run({"limits", "--now"});
  ASSERT_EQ(0, ran.code) << ran.err;
  const std::string text = without_colours(ran.out);
  // Fragments rather than the whole table. 37 percent fills four of the ten cells of its bar, and
  // the space before each percentage rules out a stray leading digit.
  for (const char* want : {"Claude Code · Max 20x  now\n", "Session (5h)", " 37%  ████░░░░░░  resets in 2h 05m (17:30)\n", "Week",
                           " 96%", "Codex · Plus  now\n", " 12%", " 41%", "Antigravity  now\n", "Gemini/Claude · 5h", " 20%",
                           "Gemini/Claude · Day", " 55%", "\nClosest to the limit: Claude Code · Week (96%)\n"})
    EXPECT_NE(std::string::npos, text.find(want)) << want << " in:\n" << text;
  EXPECT_LT(text.find("Claude Code"), text.find("Codex"));
  EXPECT_LT(text.find("Codex"), text.find("Antigravity"));
  EXPECT_NE(std::string::npos, test_support::fake_argv(claude_cli).find("--input-format stream-json"));
  // 28 is the length of the expected text, so whatever the record holds after it, such as the
  // closing newline, is not compared.
  EXPECT_EQ("app-server --listen stdio://", test_support::fake_argv(codex_cli).substr(0, 28));

  const voro_run::Ran json = voro_run::run({"limits", "--json"});
  ASSERT_EQ(0, json.code) << json.err;
  // With exceptions turned off, malformed text parses to a discarded value, which fails the array
  // check and prints the raw output.
  const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << json.out;
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("Claude", list[0]["agent"]);
  EXPECT_EQ("Max 20x", list[0]["plan"]);
  EXPECT_EQ(2u, list[0]["windows"].size());
  EXPECT_EQ("Codex", list[1]["agent"]);
  EXPECT_EQ("Antigravity", list[2]["agent"]);

  const nlohmann::json saved = nlohmann::json::parse(test_support::file_text(paths::limits_path()), nullptr, false);
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(3u, saved.size());
  for (const nlohmann::json& row : saved) EXPECT_FALSE(row["windows"].empty()) << row.dump();
  // Mode 0600 exactly: nobody but the owner may read or write the file. The mask leaves just the
  // nine permission bits to compare.
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(paths::limits_path()).permissions() & fs::perms::all);
}

TEST_F(LimitsLive, SignedOutCodexShowsItsSessionFileStale) {
  install_all("silence", "codex-signed-out", "silence");
  test_support::copy_codex_sessions(user_home.path() / ".codex", 300 * 1024);
  start();
  const voro_run::Ran json = voro_run::run({"limits", "--now", "--json"});
  ASSERT_EQ(0, json.code) << json.err;
  const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 3u) << json.out;
  const nlohmann::json& codex = list[1];
  EXPECT_EQ("Plus", codex["plan"]);
  ASSERT_EQ(2u, codex["windows"].size()) << codex.dump();
  EXPECT_EQ(33, codex["windows"][0]["used_percent"]);
  EXPECT_EQ(61, codex["windows"][1]["used_percent"]);
  // The status is searched as dumped text, so the check finds both the Stale mark and its reason
  // without depending on the shape of the JSON.
  EXPECT_NE(std::string::npos, codex["status"].dump().find("Stale")) << codex.dump();
  EXPECT_NE(std::string::npos, codex["status"].dump().find("Sign in to Codex to see the limits")) << codex.dump();
  // The row carries the time of the session file's reading, not that of the failed probe.
  EXPECT_EQ(*times::parse_iso8601("2026-12-28T10:12:54.219Z"), codex["updated_at"]);
  // The silent Claude Code has nothing to show but the reason.
  const std::string text = without_colours(voro_run::run({"limits"}).out);
  EXPECT_NE(std::string::npos, text.find("Could not read the limits right now")) << text;
  EXPECT_NE(std::string::npos, text.find("Sign in to Codex to see the limits")) << text;
}

// The first Limits a menu-bar client hears after connecting.
std::optional<proto::ServerMsg::Limits> first_limits(test_daemon::RawClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<proto::ServerMsg> msg = client.read();
    // An empty read ends the search at once instead of waiting for the deadline; messages of other
    // kinds are passed over.
    if (!msg) return std::nullopt;
    if (auto* l = msg->get_if<proto::ServerMsg::Limits>()) return *l;
  }
  return std::nullopt;
}

TEST_F(LimitsLive, AfterARestartTheMenuBarHearsTheSavedRowsStale) {
  const std::uint64_t now = times::now_ms();
  install_all("claude-answers", "codex-answers", "agy-answers",
              {{"five_hour_reset", iso(now + 3'600'000)},
               {"primary_reset", std::to_string((now + 3'600'000) / 1000)},
               {"day_reset", iso(now + 3'600'000)}});
  start();
  ASSERT_EQ(0, voro_run::run({"limits", "--now"}).code);
  daemon.reset();
  // From now on the CLIs answer nothing: what the client hears is the file's.
  install_all("hang", "hang", "hang");
  start();

  test_daemon::RawClient bar(paths::socket_path());
  ASSERT_TRUE(bar.connected());
  ASSERT_TRUE(bar.greet(proto::ClientKind::MenuBar));
  const std::optional<proto::ServerMsg::Limits> heard = first_limits(bar);
  ASSERT_TRUE(heard);
  ASSERT_EQ(3u, heard->limits.size());
  // Stale alone would not prove the restore: the windows and the time of the reading must have
  // survived too.
  for (const proto::ProviderLimits& row : heard->limits) {
    EXPECT_TRUE(row.status.is<proto::LimitStatus::Stale>()) << static_cast<int>(row.agent);
    EXPECT_FALSE(row.windows.empty()) << static_cast<int>(row.agent);
    EXPECT_TRUE(row.updated_at) << static_cast<int>(row.agent);
  }
  EXPECT_EQ("Max", heard->limits[0].plan);  // no .claude.json: the answer's subscription
  EXPECT_EQ(96.0f, heard->limits[0].windows.at(1).used_percent);
}

TEST(LimitsSession, AUsageLimitMessageGivesTheSessionItsResetTime) {
  // Noon here: 17:30 is later today whenever the test runs.
  test_support::ScopedEnv zone("TZ", zone_showing(times::now_ms(), 12, 0));
  test_daemon::FakeClaude agent(
      [](const fs::path& control) {
        return test_daemon::go_rounds(control, "  printf \"You've hit your usage limit · try again at 5:30 PM.\\n\"\n");
      },
      30s);
  // The go file is written only after the agent's ready line has shown up, so the message arrives
  // in a running session.
  ASSERT_TRUE(test_support::wait_until([&] { return agent.daemon->capture(agent.id).find("fake claude ready") != std::string::npos; },
                                       test_support::kPatience));
  agent.control.write("go", "");
  // Declared outside the lambda, so a timeout prints the last message that was seen.
  std::string last;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        const std::optional<proto::SessionInfo> info = agent.daemon->info(agent.id);
        last = info ? info->last_message.value_or("") : "";
        return last.starts_with("Usage limit until 17:30");
      },
      test_support::kPatience))
      << last;
  EXPECT_EQ("Usage limit until 17:30; Voro carries on by itself", last);

  // The same sentence goes through the command alone, without a session. The space and the newline
  // around the time pin it to the end of a line.
  const voro_run::Ran hit = voro_run::dev({"limit-hit", "You've hit your usage limit · try again at 5:30 PM."});
  EXPECT_EQ(0, hit.code);
  EXPECT_NE(std::string::npos, hit.out.find(" 17:30\n")) << hit.out;
}

}  // namespace
