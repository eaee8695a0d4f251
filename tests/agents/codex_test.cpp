// The real Codex in a voro session, against a scripted Responses API model:
// its plain turns end with a restore point, its call of a voro tool waits for
// the user's approval (given through `voro answer`) and reaches the daemon
// that holds the session, and the turn shows as Working, with its tool
// calls, while it runs.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/agents/real_agents.h"

namespace {

using real_agents::Cli;
using real_agents::kPatience;
using real_agents::RealAgent;
using test_support::ModelStep;

constexpr const char* kName = "codex-heron";
// Another session of the same project, which voro_list_agents must list.
constexpr const char* kSibling = "pelican-shell";
constexpr const char* kTool = "mcp__voro__voro_list_agents";

class CodexCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!agent.start(why)) FAIL() << why;
  }
  void TearDown() override {
    agent.model.release();
    std::string odd;
    for (const std::string& r : agent.model.unexpected()) odd += r + "\n";
    EXPECT_EQ("", odd) << "requests the CLI was not expected to make";
    // Codex tells its model whether it reports analytics; the scratch home turns them off.
    for (const auto& r : agent.model.requests()) {
      EXPECT_EQ(std::string::npos, r.body.find(R"(analytics_enabled":true)")) << r.target;
    }
  }

  void start(const std::string& prompt) {
    if (prompt == "list the agents") {
      const voro_run::Ran sibling = voro_run::run({"new", "-a", "shell", "-n", kSibling, "-C", agent.project.string()});
      ASSERT_EQ(0, sibling.code) << sibling.out << sibling.err;
    }
    const voro_run::Ran made = agent.start_session(kName, prompt);
    ASSERT_EQ(0, made.code) << made.out << made.err;
  }
  // The turn ended with a reply holding `word`.
  void turn_ended(const std::string& word, std::uint64_t turns = 1) {
    ASSERT_TRUE(RealAgent::record_shows(kName, [&](const real_agents::Json& one) {
      return one.value("turns", 0u) >= turns && one.value("status", "") == "Idle" &&
             one.value("last_message", real_agents::Json("")).dump().find(word) != std::string::npos;
    })) << agent.report(kName);
  }
  // Codex asks before it runs a tool of an MCP server; the question is the
  // user's, and `voro answer` allows it.
  void approve() {
    ASSERT_TRUE(RealAgent::reaches(kName, "NeedsInput")) << agent.report(kName);
    const voro_run::Ran answered = voro_run::run({"answer", kName});
    ASSERT_EQ(0, answered.code) << answered.out << answered.err << "\n" << agent.report(kName);
  }
  // The user allows the call at the session's own terminal (its first
  // choice, "Allow"), whatever voro makes of the question.
  // Presses Enter at Codex's approval. An Enter that lands while Codex is
  // still drawing the form is dropped by it, so one that left the form in
  // place is pressed again, as a person would.
  void allow_at_the_terminal() {
    constexpr std::string_view kApproval = "Allow the voro MCP server to run tool";
    ASSERT_TRUE(agent.screen_shows(kName, std::string(kApproval))) << agent.report(kName);
    for (int pressed = 0; pressed < 3; ++pressed) {
      agent.press_enter(kName);
      if (test_support::wait_until([&] { return agent.screen(kName).find(kApproval) == std::string::npos; },
                                   std::chrono::seconds(10))) {
        return;
      }
    }
    FAIL() << "the approval stayed on screen\n" << agent.report(kName);
  }
  bool tool_answered() const { return !agent.model.tool_results().empty(); }

  RealAgent agent{Cli::Codex};
};

TEST_F(CodexCli, APlainTurnEndsIdleWithItsReply) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican."}});
  ASSERT_NO_FATAL_FAILURE(start("say hello"));
  ASSERT_TRUE(agent.screen_shows(kName, real_agents::version_banner(Cli::Codex))) << agent.report(kName);
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
  EXPECT_EQ(1u, RealAgent::number(kName, "turns")) << agent.report(kName);
}

// Started without a prompt, Codex says nothing until its first one (no hook
// fires before it) and redraws its screen: its ready input box is what makes
// the session Idle, soon after it is drawn.
TEST_F(CodexCli, ItsReadyInputBoxReadsIdleBeforeAnyPrompt) {
  const voro_run::Ran made = voro_run::run({"new", "-a", "codex", "-n", kName, "-C", agent.project.string()});
  ASSERT_EQ(0, made.code) << made.out << made.err;
  ASSERT_TRUE(agent.screen_shows(kName, "? for shortcuts")) << agent.report(kName);
  EXPECT_TRUE(RealAgent::reaches(kName, "Idle", std::chrono::seconds(5))) << agent.report(kName);
  EXPECT_EQ(0u, RealAgent::number(kName, "turns")) << agent.report(kName);
}

// The model answers at once: the turn is over in well under a second, and
// still leaves the restore point of its start.
TEST_F(CodexCli, AQuickTurnGetsItsRestorePoint) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican."}});
  ASSERT_NO_FATAL_FAILURE(start("say hello"));
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
  EXPECT_TRUE(test_support::wait_until([&] { return agent.has_restore_point(kName); }, kPatience))
      << agent.report(kName);
}

TEST_F(CodexCli, TheToolApprovalNeedsTheUserAndVoroAnswerAllowsIt) {
  agent.model.on("list the agents", {ModelStep{.tool = kTool}, ModelStep{.text = "Listed them, pelican."}});
  ASSERT_NO_FATAL_FAILURE(start("list the agents"));
  ASSERT_NO_FATAL_FAILURE(approve());
  ASSERT_TRUE(RealAgent::wait_running(kName, [this] { return tool_answered(); }))
      << agent.report(kName);
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
}

// Codex starts its MCP servers with a cleaned environment: the tool server
// must still reach the daemon of this VORO_HOME, which holds this session.
TEST_F(CodexCli, TheVoroToolListsTheSessionsOfTheSameDaemon) {
  agent.model.on("list the agents", {ModelStep{.tool = kTool}, ModelStep{.text = "Listed them, pelican."}});
  ASSERT_NO_FATAL_FAILURE(start("list the agents"));
  ASSERT_NO_FATAL_FAILURE(allow_at_the_terminal());
  ASSERT_TRUE(RealAgent::wait_running(kName, [this] { return tool_answered(); }))
      << agent.report(kName);
  EXPECT_NE(std::string::npos, agent.model.tool_results().find(kSibling)) << agent.report(kName);
}

// While the model still answers, the session is Working; the prompt is known
// before the turn ends.
TEST_F(CodexCli, TheTurnShowsAsWorkingWhileTheModelAnswers) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican.", .hold = true}});
  ASSERT_NO_FATAL_FAILURE(start("say hello"));
  ASSERT_TRUE(RealAgent::wait_running(kName, [this] { return agent.model.holding(); })) << agent.report(kName);
  EXPECT_TRUE(RealAgent::reaches(kName, "Working")) << agent.report(kName);
  agent.model.release();
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
}

// After the tool call (allowed at the terminal), the model takes its time
// over the reply: the call already counts, and the session is Working.
TEST_F(CodexCli, ToolCallsCountWhileTheTurnRuns) {
  agent.model.on("list the agents",
                 {ModelStep{.tool = kTool}, ModelStep{.text = "Listed them, pelican.", .hold = true}});
  ASSERT_NO_FATAL_FAILURE(start("list the agents"));
  ASSERT_NO_FATAL_FAILURE(allow_at_the_terminal());
  ASSERT_TRUE(RealAgent::wait_running(kName, [this] { return agent.model.holding() && tool_answered(); }))
      << agent.report(kName);
  EXPECT_TRUE(test_support::wait_until([&] { return RealAgent::number(kName, "tool_calls") >= 1; }, kPatience))
      << agent.report(kName);
  EXPECT_EQ("Working", RealAgent::status(kName)) << agent.report(kName);
  agent.model.release();
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
  EXPECT_GE(RealAgent::number(kName, "tool_calls"), 1u) << agent.report(kName);
}

}  // namespace
