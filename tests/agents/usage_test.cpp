// The daemon's usage rows of a real turn: Claude Code and Codex each answer
// one prompt from their scripted model, which reports its token counts, and
// write their transcripts where a user's CLI would; the daemon's rows of
// today, asked for over its socket as a client asks, hold that turn with
// those counts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/usage/scan.h"
#include "cli/daemon/usage/upload.h"
#include "core/paths.h"
#include "tests/agents/real_agents.h"

namespace {

using real_agents::Cli;
using real_agents::Json;
using real_agents::kPatience;
using real_agents::RealAgent;
using test_support::ModelStep;

constexpr const char* kName = "usage-heron";

// The daemon's rows of `cli` from today on; the error text in `why`.
std::vector<stats::UsageDay> rows_of(const std::string& cli, std::string& why) {
  Result<std::vector<stats::UsageDay>> all = usage::fleet_days(paths::socket_path(), usage::format_day(usage::today()));
  std::vector<stats::UsageDay> out;
  if (!all) {
    why = all.error().text();
    return out;
  }
  for (const stats::UsageDay& d : *all) {
    if (d.cli == cli) out.push_back(d);
  }
  return out;
}

// The model the CLI asked for in its turn: the one request offering tools.
std::string asked_model(const RealAgent& agent) {
  std::string model;
  for (const auto& r : agent.model.requests()) {
    const Json body = Json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("tools") && body["tools"].is_array() && !body["tools"].empty()) {
      model = body.value("model", "");
    }
  }
  return model;
}

class UsageOfARealTurn : public ::testing::TestWithParam<Cli> {
 protected:
  void SetUp() override {
    std::string why;
    if (!agent.start(why)) FAIL() << why;
  }

  // One prompt answered in full: the turn ends with the reply on record.
  void one_turn() {
    agent.model.on("say hello", {ModelStep{.text = "Hello from a heron."}});
    const voro_run::Ran made = agent.start_session(kName, "say hello");
    ASSERT_EQ(0, made.code) << made.out << made.err;
    ASSERT_TRUE(RealAgent::record_shows(kName, [](const Json& one) {
      return one.value("turns", 0u) >= 1 && one.value("status", "") == "Idle" &&
             one.value("last_message", Json("")).dump().find("heron") != std::string::npos;
    })) << agent.report(kName);
  }

  RealAgent agent{GetParam()};
};

TEST_P(UsageOfARealTurn, TodaysRowHoldsTheTurnWithTheModelsCounts) {
  ASSERT_NO_FATAL_FAILURE(one_turn());
  const bool claude = GetParam() == Cli::Claude;
  const std::string cli = claude ? "claude" : "codex";
  // The scripted model's counts: 100 tokens in and 5 out, none cached.
  std::string why;
  std::vector<stats::UsageDay> rows;
  const bool counted = test_support::wait_until([&] {
    rows = rows_of(cli, why);
    return rows.size() == 1 && rows[0].output_tokens == 5;
  }, kPatience);
  std::string seen;
  for (const stats::UsageDay& d : rows) {
    seen += d.day + " " + d.cli + " " + d.model + " " + d.project + " in " + std::to_string(d.input_tokens) + " out " +
            std::to_string(d.output_tokens) + "\n";
  }
  ASSERT_TRUE(counted) << why << "\nrows:\n" << seen << agent.report(kName);
  const stats::UsageDay& row = rows[0];
  EXPECT_EQ(row.day, usage::format_day(usage::today()));
  EXPECT_EQ(row.model, claude ? asked_model(agent) : "scripted-model");
  EXPECT_FALSE(row.model.empty());
  EXPECT_EQ(row.project, agent.project.filename().string());
  EXPECT_EQ(row.sessions, 1u);
  EXPECT_EQ(row.turns, 1u);
  EXPECT_EQ(row.input_tokens, 100u);
  EXPECT_EQ(row.output_tokens, 5u);
  EXPECT_EQ(row.cache_read_tokens, 0u);
  EXPECT_EQ(row.cache_write_tokens, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothClis, UsageOfARealTurn, ::testing::Values(Cli::Claude, Cli::Codex),
                         [](const ::testing::TestParamInfo<Cli>& info) {
                           return info.param == Cli::Claude ? std::string("Claude") : std::string("Codex");
                         });

}  // namespace
