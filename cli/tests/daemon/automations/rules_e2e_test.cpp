// Automation rules in a real daemon: an approved rules file answers signals
// within its hourly bound, and a file broken afterwards keeps the history.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/check/trust.h"
#include "core/json.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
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

}  // namespace
