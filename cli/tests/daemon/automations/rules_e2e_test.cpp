// Automation rules in a real daemon: an approved rules file answers signals
// within its hourly bound, and a file broken afterwards keeps the history.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/check/trust.h"
#include "core/json.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "cli/tests/voro_run.h"
#include "cli/daemon/holder.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using automation::Outcome;
using test_support::GitRepo;
using test_support::LiveDaemon;
using test_support::TempHome;

const char* kRules =
    "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nthen = [{ do = \"tell\", text = \"Run the tests\" }]\n\n"
    "[[rule]]\nname = \"ping\"\nwhen = \"emit\"\nevent = \"ping\"\ncooldown = 0\nper_hour = 3\nthen = \"notify\"\n";

std::vector<automation::ProjectRules> list(LiveDaemon& daemon, const std::filesystem::path& project) {
  auto got = daemon.connection().request<std::vector<automation::ProjectRules>>(
      proto::ClientMsg::ListAutomations{project},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<automation::ProjectRules>> {
        if (auto* a = reply.get_if<proto::ServerMsg::Automations>()) return std::move(a->projects);
        return std::nullopt;
      });
  return got ? *got : std::vector<automation::ProjectRules>{};
}

// The firings and pauses of the saved file, as written.
std::string history(const TempHome& home) {
  auto parsed = json::parse(home.read("automations.json"));
  if (!parsed) return "";
  return json::dump((*parsed)["firings"], json::Layout::Compact) + json::dump((*parsed)["paused"], json::Layout::Compact);
}

TEST(AutomationRulesLive, SignalsFireWithinTheHourlyBoundAndABrokenFileKeepsTheHistory) {
  TempHome home;
  GitRepo shop;
  shop.write(".voro/automations.toml", kRules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), kRules) + "\"]}");
  LiveDaemon daemon(VORO_BINARY);

  std::vector<automation::ProjectRules> rules = list(daemon, shop.path());
  ASSERT_EQ(1u, rules.size());
  EXPECT_TRUE(rules[0].trusted);
  ASSERT_EQ(2u, rules[0].rules.size());

  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(daemon.connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  }
  auto ping = [&]() -> std::optional<automation::RuleState> {
    for (const automation::ProjectRules& p : list(daemon, shop.path())) {
      for (const automation::RuleState& r : p.rules) {
        if (r.rule.id == "ping") return r;
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(test_support::wait_until([&] {
    auto r = ping();
    if (!r || r->firings.size() != 4) return false;
    return std::count_if(r->firings.begin(), r->firings.end(),
                         [](const automation::Firing& f) { return f.outcome.is<Outcome::Done>(); }) == 3;
  }));
  std::optional<automation::RuleState> state = ping();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->firings.back().outcome.is<Outcome::Held>());
  EXPECT_TRUE(state->paused);
  EXPECT_EQ(std::optional<std::uint32_t>(3), state->paused_itself);

  ASSERT_TRUE(test_support::wait_until([&] { return history(home).find("Held") != std::string::npos; }));
  const std::string before = history(home);
  shop.write(".voro/automations.toml", "[[rule]]\nname = \"nudge\"\nwhen = \"turn_done\"\nthen = \"tell\"\n");
  rules = list(daemon, shop.path());
  ASSERT_EQ(1u, rules.size());
  ASSERT_TRUE(rules[0].error);
  EXPECT_NE(std::string::npos, rules[0].error->find("(line 4, column 1)")) << *rules[0].error;
  EXPECT_TRUE(rules[0].rules.empty());
  EXPECT_EQ(before, history(home));
}

// A daemon killed while a firing's job is under way: the next one records
// the firing as cut short, in the words earlier files hold.
TEST(AutomationRulesLive, AJobCutShortByAKillIsRecordedAsFailed) {
  TempHome home;
  GitRepo shop;
  shop.write(".voro/automations.toml", kRules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), kRules) + "\"]}");
  const std::filesystem::path hold = home.path() / "hold-the-job";
  std::optional<LiveDaemon> daemon;
  {
    test_support::ScopedEnv held("VORO_TEST_AUTOMATION_HOLD", hold.string());
    daemon.emplace(VORO_BINARY);
  }
  ASSERT_EQ(1u, list(*daemon, shop.path()).size());
  ASSERT_TRUE(daemon->connection().send(proto::ClientMsg::Emit{shop.path(), "ping", std::nullopt}));
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(hold); }, std::chrono::seconds(60)));
  daemon->launcher().signal(SIGKILL);
  ASSERT_TRUE(daemon->launcher().wait_exit(std::chrono::seconds(60)));
  daemon.reset();
  std::filesystem::remove(hold);

  daemon.emplace(VORO_BINARY);
  voro_run::Ran shown = voro_run::run({"automations"});
  ASSERT_EQ(0, shown.code) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("failed: interrompida: o Voro reiniciou no meio")) << shown.out;
}

// A stand-in agent, installed as `muse` (its prompt is its last argument and
// its screen is how its turns are followed): each turn prints for about two
// seconds; each line it is sent is noted in the file `heard` and starts a turn.
constexpr const char* kTalker = R"(#!/bin/sh
work() { i=0; while [ $i -lt 10 ]; do i=$((i + 1)); echo "working $i"; sleep 0.2; done; echo "done"; }
work
while IFS= read -r line; do printf '%s\n' "$line" >> '@HEARD@'; work; done
)";

// The rule that tells an agent at its turn's end: the agent hears it once,
// and the turn it starts is known to come from the rule. Off for now: with an
// agent followed by its screen the rule is not seen to fire within the wait.
TEST(AutomationRulesLive, DISABLED_ATellReachesTheAgentOnce) {
  test_support::become_terminal_user();
  TempHome home;
  test_support::TempDir user_home("voro-rules-user");
  test_support::TempDir control("voro-rules-agent");
  std::string script = kTalker;
  script.replace(script.find("@HEARD@"), 7, (control.path() / "heard").string());
  std::filesystem::permissions(user_home.write(".local/bin/muse", script), std::filesystem::perms::owner_all);
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell_env("SHELL", std::string("/bin/sh"));
  test_support::ScopedEnv path_env("PATH", (user_home.path() / ".local/bin").string() + ":" +
                                               std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  GitRepo shop;
  const std::string rules = kRules;
  shop.write(".voro/automations.toml", rules);
  home.write("settings.json",
             "{\"trusted_scripts\": [\"" + check::trust_key(check::main_repo(shop.path()), rules) + "\"]}");
  {
    LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(60), std::chrono::seconds(20));
    ASSERT_EQ(1u, list(daemon, shop.path()).size());
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Muse;
    request.cwd = shop.path();
    request.prompt = "start";
    request.cols = 100;
    request.rows = 30;
    ASSERT_TRUE(daemon.create(request));
    ASSERT_TRUE(test_support::wait_until(
        [&] { return daemon.launcher().log().find("came from itself") != std::string::npos; },
        std::chrono::seconds(120)))
        << daemon.launcher().log();
    EXPECT_EQ("Run the tests\n", control.read("heard"));
  }
  holder::end_orphans();
}

}  // namespace
