// The usage-limits diagnostic of VORO_LIMITS_SELFTEST, run as the program:
// without a daemon it says so, still draws the states image and succeeds;
// with one whose stand-in CLIs answer, it reports each provider, the drawn
// section's height against the layout's and both images.
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "core/times.h"
#include "menubar/tests/app_fixture.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// The diagnostic with `prefix`, the app's own control variables left out.
Result<runner::Finished> self_test(const fs::path& prefix) {
  runner::Command c;
  c.program = VORO_MENUBAR;
  runner::Env env;
  for (char** e = environ; *e; ++e) {
    std::string pair(*e);
    if (!pair.starts_with("VORO_MENUBAR_")) env.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
  }
  env.emplace_back("VORO_LIMITS_SELFTEST", prefix.string());
  c.env = env;
  c.timeout = std::chrono::seconds(60);
  return runner::run(c);
}

// An instant as the CLIs write it: "2026-12-29T17:30:00.250Z".
std::string iso(std::uint64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03uZ", static_cast<unsigned>(ms % 1000));
  return text;
}

TEST(LimitsSelfTest, WithoutADaemonItSaysSoAndDrawsTheStates) {
  test_support::TempHome home;
  test_support::TempDir out("voro-limits");
  // A copy of the app holding the lock does not keep the diagnostic from running.
  home.write("menubar.lock", "");
  Result<runner::Finished> ran = self_test(out.path() / "lim");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->code, 0) << ran->err;
  EXPECT_TRUE(ran->err.starts_with("[limits] no readings from the daemon: the daemon is not running")) << ran->err;
  EXPECT_TRUE(ran->err.ends_with("[limits] snapshot: " + (out.path() / "lim-states.png").string() + "\n")) << ran->err;
  EXPECT_TRUE(std::filesystem::exists(out.path() / "lim-states.png"));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "lim-live.png"));
}

// A daemon whose user's login PATH holds stand-in claude, codex and agy that
// answer with two windows each.
class LimitsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    const std::uint64_t now = times::now_ms();
    const fs::path bin = user_home.path() / ".local/bin";
    const std::map<std::string, std::string> values = {{"five_hour_reset", iso(now + 3'600'000)},
                                                       {"primary_reset", std::to_string((now + 3'600'000) / 1000)},
                                                       {"day_reset", iso(now + 3'600'000)}};
    test_support::install_limits_fake(bin, "claude", "claude-answers", values);
    test_support::install_limits_fake(bin, "codex", "codex-answers", values);
    test_support::install_limits_fake(bin, "agy", "agy-answers", values);
    daemon.emplace(VORO_BINARY);
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::TempDir out{"voro-limits"};
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(LimitsLive, TheSelfTestReportsAndDrawsTheDaemonsLimits) {
  Result<runner::Finished> ran = self_test(out.path() / "lim");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->code, 0) << ran->err;
  const std::string& err = ran->err;
  // One line for each provider.
  for (const std::string provider : {"[limits] Claude Code ", "[limits] Codex ", "[limits] Antigravity "}) {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
      lines += err.compare(at, provider.size(), provider) == 0;
      if (err.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(lines, 1u) << provider << " in:\n" << err;
  }
  std::smatch followed;
  ASSERT_TRUE(std::regex_search(err, followed, std::regex(R"(\[limits\] section followed ([0-9]+) readings: height )"
                                                          R"(Some\(([0-9]+)\.0\) \(expected ([0-9]+)\), spinning Some\(0\)\n)")))
      << err;
  EXPECT_GE(std::stoi(followed[1]), 1);
  EXPECT_EQ(followed[2], followed[3]) << "the section followed the readings to the last one's height";
  // Taller than three providers of one message each (2 + 3 x 34 + 2 x 12 + 8):
  // the rows of the answered windows are in.
  EXPECT_GT(std::stoi(followed[2]), 136);
  EXPECT_NE(err.find("[limits] snapshot: " + (out.path() / "lim-live.png").string() + "\n"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(out.path() / "lim-live.png"));
  EXPECT_TRUE(fs::exists(out.path() / "lim-states.png"));
}

// The app's dump carries the drawn section beside the rows: its height, its
// texts and no spinner once the readings are in.
TEST_F(LimitsLive, TheMenuCarriesTheDrawnSection) {
  menubar_test::App app;
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.send("menu open"), "ok");
  auto drawn = [&] {
    std::ifstream in(app.dump() / "menu.jsonl");
    std::string line;
    menubar_test::Json last;
    while (std::getline(in, line)) {
      menubar_test::Json value = menubar_test::Json::parse(line, nullptr, false);
      if (value.is_object() && value.contains("limits")) last = value["limits"];
    }
    return last;
  };
  ASSERT_TRUE(test_support::wait_until([&] {
    const menubar_test::Json d = drawn();
    // Before the first readings each provider is pending, with no spinner yet.
    return d.is_object() && d["spinners"] == 0 && d["text"].get<std::string>().find("Antigravity") != std::string::npos &&
           d["text"].get<std::string>().find("Reading the limits") == std::string::npos;
  })) << drawn().dump() << app.err();
  const menubar_test::Json d = drawn();
  EXPECT_GT(d["height"].get<double>(), 136) << d.dump();
  EXPECT_TRUE(d["text"].get<std::string>().starts_with("Claude Code")) << d.dump();
  EXPECT_TRUE(menubar_test::find(app.menu(), "Usage limits")) << "the rows stay for trays that show only rows";
}

}  // namespace
