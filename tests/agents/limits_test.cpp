// The daemon's limits probes against the real Claude Code and Codex, signed
// out in a scratch home whose every connection goes to a closed port on
// 127.0.0.1: `voro limits --now` ends within the probes' allowances and
// shows each provider Unavailable with a text for the user, the CLI's own
// words in the daemon log.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/agents/real_agents.h"

namespace {

using namespace std::chrono_literals;
using real_agents::Cli;

class RealLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    for (const char* name : {"CODEX_HOME", "CLAUDE_CONFIG_DIR", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                             "CLAUDE_CODE_OAUTH_TOKEN", "OPENAI_API_KEY", "OPENAI_BASE_URL", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      env_.emplace_back(std::make_unique<test_support::ScopedEnv>(name, std::nullopt));
  }
  ~RealLimits() override {
    daemon.reset();
    for (pid_t pid : real_agents::processes_with("HOME=" + user_home.path().string())) ::kill(pid, SIGKILL);
  }

  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(RealLimits, SignedOutWithoutANetworkEachIsUnavailable) {
  for (Cli cli : {Cli::Claude, Cli::Codex}) {
    const std::string why = real_agents::missing(cli);
    ASSERT_TRUE(why.empty()) << why;
  }
  const std::filesystem::path bin = user_home.path() / ".local/bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(real_agents::program(Cli::Claude), bin / "claude");
  std::filesystem::create_symlink(real_agents::program(Cli::Codex), bin / "codex");
  // Nobody signed in; whatever either CLI tries to reach is refused at once.
  user_home.write(".claude.json", R"({"hasCompletedOnboarding":true,"lastOnboardingVersion":"2.1.349","numStartups":1})");
  user_home.write(".codex/config.toml",
                  "check_for_update_on_startup = false\n\n[analytics]\nenabled = false\n\n[feedback]\nenabled = false\n\n"
                  "[features]\ndaemon_auto_start = false\ndaemon_updates = false\n");
  std::string profile = "PATH=\"$HOME/.local/bin:$PATH\"\nexport PATH\n";
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"})
    profile += "export " + std::string(name) + "='http://127.0.0.1:9'\n";
  for (const char* name : {"DISABLE_AUTOUPDATER", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY",
                           "DISABLE_ERROR_REPORTING", "DISABLE_BUG_COMMAND"})
    profile += "export " + std::string(name) + "=1\n";
  user_home.write(".profile", profile + "export NO_PROXY=\nexport no_proxy=\n");
  daemon.emplace(VORO_BINARY, 30s, 20s, std::vector<std::pair<std::string, std::string>>{{"VORO_IT_PATH_ONLY", "0"}});

  const auto started = std::chrono::steady_clock::now();
  const voro_run::Ran ran = voro_run::run({"limits", "--now", "--json"});
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string log = daemon->launcher().log();
  ASSERT_EQ(0, ran.code) << ran.err << "\ndaemon log:\n" << log;
  // Claude Code's two runs of 30 s and their grace, beside Codex's 15 s.
  EXPECT_LT(took, 65s);
  const nlohmann::json list = nlohmann::json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << ran.out;
  ASSERT_EQ(2u, list.size()) << ran.out;
  // Signed out, Claude Code answers that its rate limits are not available
  // (no subscription): the probe says so rather than asking to sign in.
  const struct {
    const char* agent;
    std::vector<std::string> texts;
    const char* logged;
  } expected[] = {{"Claude",
                   {"Sign in to Claude Code to see the limits", "Limits only show on a Pro or Max subscription",
                    "Could not read the limits right now"},
                   "limits of Claude Code: "},
                  {"Codex", {"Sign in to Codex to see the limits", "Could not read the limits right now"}, "limits of Codex: "}};
  for (std::size_t i = 0; i < 2; ++i) {
    const nlohmann::json& row = list[i];
    EXPECT_EQ(expected[i].agent, row["agent"]) << row.dump();
    EXPECT_TRUE(row["windows"].empty()) << row.dump();
    const nlohmann::json& status = row["status"];
    ASSERT_TRUE(status.is_object() && status.contains("Unavailable")) << row.dump();
    const auto& texts = expected[i].texts;
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), status["Unavailable"].get<std::string>())) << row.dump();
    EXPECT_NE(std::string::npos, log.find(expected[i].logged)) << log;
  }
  std::printf("[ limits ] %s\n", ran.out.c_str());
  std::size_t at = 0;
  while ((at = log.find("limits of ", at)) != std::string::npos) {
    const std::size_t end = log.find('\n', at);
    std::printf("[ log    ] %s\n", log.substr(at, end - at).c_str());
    at = end;
  }
}

}  // namespace
