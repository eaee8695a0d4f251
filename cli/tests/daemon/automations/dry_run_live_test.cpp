// A rule's dry run against a real daemon: a stand-in for Claude Code named
// "api" ends two turns through `voro hook claude`, and the dry run of a rule
// that notifies at each turn's end answers over the two logged events.
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "core/automation/rules_file.h"
#include "core/proto/automation.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each time the file "go" appears in the control folder, one turn: its
// prompt, then its end, both through `voro hook claude`.
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  \"$voro\" hook claude < \"$ctl/prompt.json\"\n"
                                "  \"$voro\" hook claude < \"$ctl/stop.json\"\n"
                                "  printf 'turn over\\n'\n");
}

TEST(RuleDryRunLive, TwoTurnsOfAnAgentAreWhatANotifyRuleWouldHaveFiredOn) {
  test_daemon::FakeClaude agent(claude_script, 60s, "api");
  agent.control.write("prompt.json",
                      Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "look at the api"}}.dump());
  agent.control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Looked."}}.dump());
  ASSERT_TRUE(agent.daemon->screen_shows(agent.id, "fake claude ready", 60s)) << agent.daemon->capture(agent.id);
  for (std::uint32_t turn = 1; turn <= 2; ++turn) {
    agent.control.write("go", "");
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          std::optional<proto::SessionInfo> info = agent.daemon->info(agent.id);
          return info && info->turns == turn && info->status == proto::Status::Idle;
        },
        60s))
        << agent.daemon->launcher().log();
  }

  // The rule as the app sends it: read from its file, with that file's defaults.
  Result<std::vector<automation::Rule>> rules = automation::parse_automations(
      "[[rule]]\nname = \"done\"\nwhen = \"turn_done\"\ncooldown = 0\nthen = \"notify\"\n");
  ASSERT_TRUE(rules && rules->size() == 1) << (rules ? "" : rules.error().text());
  const automation::Rule rule = rules->front();
  std::string text;
  // The turns' events reach the automations' log on their own thread.
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        Result<std::string> answer = agent.daemon->connection().request<std::string>(
            proto::ClientMsg::SimulateRule{agent.repo.path(), rule},
            [](proto::ServerMsg& m) -> std::optional<std::string> {
              if (auto* s = m.get_if<proto::ServerMsg::Simulated>()) return s->text;
              return std::nullopt;
            });
        text = answer ? *answer : answer.error().text();
        return text.find("2 times") != std::string::npos;
      },
      30s))
      << text;
  EXPECT_TRUE(std::regex_match(text, std::regex("Today at [0-9]{2}:[0-9]{2}, when “api” finished the turn, it would "
                                                "have fired: notify me\\. In the last 7 days it would have fired 2 "
                                                "times\\.")))
      << text;
}

}  // namespace
