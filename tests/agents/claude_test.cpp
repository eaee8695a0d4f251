// The real Claude Code in a voro session, against a scripted Anthropic model:
// a turn that calls a voro tool is asked about, answered through `voro
// answer` and run against the same daemon; the log, the search, the restore
// point and a second turn follow it, and the menus Claude Code shows around a
// manual turn reach the user.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/agents/real_agents.h"

namespace {

// The last eight lines of a screen that hold text: where Claude draws the
// dialog it waits on.
std::string screen_foot(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(start, end - start);
    if (line.find_first_not_of(" ") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  std::string foot;
  for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) foot += lines[i] + "\n";
  return foot;
}

using real_agents::Cli;
using real_agents::kPatience;
using real_agents::RealAgent;
using test_support::ModelStep;
using namespace std::chrono_literals;

constexpr const char* kName = "claude-heron";
// Another session of the same project, which voro_list_agents must list.
constexpr const char* kSibling = "pelican-shell";
constexpr const char* kTool = "mcp__voro__voro_list_agents";
// Its word "albatross" is said nowhere else: the search must find the reply.
constexpr const char* kReply = "Listed the agents: one albatross session.";

std::string without_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

class ClaudeCli : public ::testing::Test {
 protected:
  // `manual`: the user keeps Claude Code's manual permission mode, so each
  // tool call asks; otherwise its own default (auto mode) holds.
  explicit ClaudeCli(bool manual) {
    if (manual) agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
  }
  void SetUp() override {
    std::string why;
    if (!agent.start(why)) FAIL() << why;
  }
  void TearDown() override {
    std::string odd;
    for (const std::string& r : agent.model.unexpected()) odd += r + "\n";
    EXPECT_EQ("", odd) << "requests the CLI was not expected to make";
  }

  // `voro new -a claude "list the agents"` with a model that calls
  // voro_list_agents, then says kReply.
  void start_tool_turn() {
    agent.model.on("list the agents", {ModelStep{.tool = kTool}, ModelStep{.text = kReply}});
    const voro_run::Ran sibling = voro_run::run({"new", "-a", "shell", "-n", kSibling, "-C", agent.project.string()});
    ASSERT_EQ(0, sibling.code) << sibling.out << sibling.err;
    const voro_run::Ran made = agent.start_session(kName, "list the agents");
    ASSERT_EQ(0, made.code) << made.out << made.err;
  }
  // The permission request of the tool turn, answered with `voro answer`:
  // once the prompt is drawn (as the user reads it), or (`at_once`) as soon
  // as voro says the session needs the user.
  void answer_the_request(bool at_once = false) {
    ASSERT_TRUE(RealAgent::reaches(kName, "NeedsInput")) << agent.report(kName);
    if (!at_once) ASSERT_TRUE(agent.screen_shows(kName, "Do you want to proceed?")) << agent.report(kName);
    const voro_run::Ran answered = voro_run::run({"answer", kName});
    ASSERT_EQ(0, answered.code) << answered.out << answered.err << "\n" << agent.report(kName);
  }
  // The tool ran against this daemon: its answer names the other session.
  bool tool_answered() const { return agent.model.tool_results().find(kSibling) != std::string::npos; }
  void tool_ran() {
    ASSERT_TRUE(RealAgent::wait_running(kName, [&] { return tool_answered(); })) << agent.report(kName);
  }
  // The turn ended with the model's reply, which holds `word`.
  void turn_ended(const std::string& word = "albatross", std::uint64_t turns = 1) {
    ASSERT_TRUE(RealAgent::record_shows(kName, [&](const real_agents::Json& one) {
      return one.value("turns", 0u) >= turns && one.value("status", "") != "Working" &&
             one.value("last_message", real_agents::Json("")).dump().find(word) != std::string::npos;
    })) << agent.report(kName);
  }
  // The whole tool turn.
  void tool_turn() {
    ASSERT_NO_FATAL_FAILURE(start_tool_turn());
    ASSERT_NO_FATAL_FAILURE(answer_the_request());
    ASSERT_NO_FATAL_FAILURE(tool_ran());
    ASSERT_NO_FATAL_FAILURE(turn_ended());
  }

  RealAgent agent{Cli::Claude};
};

// The user keeps Claude Code's manual permission mode: each tool call asks.
class ClaudeManual : public ClaudeCli {
 protected:
  ClaudeManual() : ClaudeCli(true) {}
};

TEST_F(ClaudeManual, AVoroToolCallIsAskedAboutAnsweredAndRunAgainstTheSameDaemon) {
  ASSERT_NO_FATAL_FAILURE(start_tool_turn());
  ASSERT_NO_FATAL_FAILURE(answer_the_request());
  ASSERT_NO_FATAL_FAILURE(tool_ran());
  ASSERT_NO_FATAL_FAILURE(turn_ended());
  EXPECT_GE(RealAgent::number(kName, "tool_calls"), 1u) << agent.report(kName);
}

// A caller that answers the moment `voro ls` says NeedsInput (an agent
// watching with voro_wait, say) may be quicker than Claude Code's drawing of
// the prompt: the answer must still reach it.
TEST_F(ClaudeManual, AnAnswerGivenAsSoonAsThePermissionIsAskedIsTaken) {
  ASSERT_NO_FATAL_FAILURE(start_tool_turn());
  ASSERT_NO_FATAL_FAILURE(answer_the_request(true));
  ASSERT_NO_FATAL_FAILURE(tool_ran());
}

TEST_F(ClaudeManual, TheLogShowsThePromptTheToolAndTheTurnEnd) {
  ASSERT_NO_FATAL_FAILURE(tool_turn());
  std::string log;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        log = without_colours(voro_run::run({"log", kName}).out);
        return log.find("list the agents") != std::string::npos && log.find("voro_list_agents") != std::string::npos &&
               log.find(std::string("✓ ") + kReply) != std::string::npos;
      },
      kPatience))
      << log;
}

TEST_F(ClaudeManual, SearchFindsAWordOfTheReply) {
  ASSERT_NO_FATAL_FAILURE(tool_turn());
  std::string found;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        found = without_colours(voro_run::run({"search", "albatross"}).out);
        return found.find(kName) != std::string::npos;
      },
      kPatience))
      << found;
}

TEST_F(ClaudeManual, TheTurnLeavesARestorePoint) {
  ASSERT_NO_FATAL_FAILURE(tool_turn());
  EXPECT_TRUE(test_support::wait_until([&] { return agent.has_restore_point(kName); }, kPatience))
      << agent.report(kName);
}

// After a turn whose tool call the user approved by hand, Claude Code offers
// to make auto mode the default: a menu that waits for the user, where typed
// text goes nowhere.
TEST_F(ClaudeManual, TheAutoModeMenuAfterAManualTurnNeedsTheUser) {
  ASSERT_NO_FATAL_FAILURE(tool_turn());
  ASSERT_TRUE(agent.screen_shows(kName, "Make auto mode your default permission mode?")) << agent.report(kName);
  // The menu's own question, not the tool's permission request left over.
  EXPECT_TRUE(RealAgent::record_shows(kName, [](const real_agents::Json& one) {
    return one.value("status", "") == "NeedsInput" && one.contains("permission") && one["permission"].is_null();
  })) << agent.report(kName);
}

// Claude Code's own default: auto mode. Plain turns ask nothing.
class ClaudeAutoMode : public ClaudeCli {
 protected:
  ClaudeAutoMode() : ClaudeCli(false) {}
};

TEST_F(ClaudeAutoMode, APlainTurnEndsIdleWithItsReply) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican."}});
  const voro_run::Ran made = agent.start_session(kName, "say hello");
  ASSERT_EQ(0, made.code) << made.out << made.err;
  ASSERT_TRUE(agent.screen_shows(kName, real_agents::version_banner(Cli::Claude))) << agent.report(kName);
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
  EXPECT_TRUE(RealAgent::reaches(kName, "Idle")) << agent.report(kName);
  EXPECT_EQ(1u, RealAgent::number(kName, "turns")) << agent.report(kName);
}

TEST_F(ClaudeAutoMode, SendStartsTheSecondTurn) {
  agent.model.on("say hello", {ModelStep{.text = "Hello from a pelican."}});
  agent.model.on("say goodbye", {ModelStep{.text = "Goodbye from a heron."}});
  const voro_run::Ran made = agent.start_session(kName, "say hello");
  ASSERT_EQ(0, made.code) << made.out << made.err;
  ASSERT_NO_FATAL_FAILURE(turn_ended("pelican"));
  ASSERT_TRUE(RealAgent::reaches(kName, "Idle")) << agent.report(kName);
  const voro_run::Ran sent = voro_run::run({"send", kName, "say goodbye"});
  ASSERT_EQ(0, sent.code) << sent.out << sent.err;
  EXPECT_TRUE(RealAgent::record_shows(kName, [](const real_agents::Json& one) {
    return one.value("turns", 0u) == 2u && one.value("status", "") == "Idle" &&
           one.value("last_message", real_agents::Json("")).dump().find("heron") != std::string::npos;
  })) << agent.report(kName);
}

// Auto mode cannot run its safety check through a custom base URL: Claude
// Code says so and waits for the user's choice, then each action asks with an
// unnumbered "❯ No / Yes" prompt; `voro answer` must answer both.
TEST_F(ClaudeAutoMode, TheProceedPromptIsAnsweredThroughVoro) {
  ASSERT_NO_FATAL_FAILURE(start_tool_turn());
  // The notice that auto mode cannot check this session may come first; each
  // question on the way is the user's, and each is answered through voro,
  // once it is drawn: a question is told apart from the last one answered by
  // the foot of the screen, where Claude draws its dialogs.
  // Claude Code takes no keys at a dialog just drawn, so each is answered
  // once it has stood for a second, as a person reading it would.
  std::string answered_foot;
  for (int asked = 0; asked < 4 && !tool_answered(); ++asked) {
    std::string foot, seen;
    auto seen_since = std::chrono::steady_clock::now();
    if (!RealAgent::wait_running(kName, [&] {
          if (tool_answered()) return true;
          foot = screen_foot(agent.screen(kName));
          if (foot != seen) {
            seen = foot;
            seen_since = std::chrono::steady_clock::now();
          }
          return RealAgent::status(kName) == "NeedsInput" && foot != answered_foot &&
                 foot.find("esc to cancel") != std::string::npos &&
                 std::chrono::steady_clock::now() - seen_since >= std::chrono::seconds(1);
        })) {
      break;
    }
    if (tool_answered()) break;
    answered_foot = foot;
    const voro_run::Ran answered = voro_run::run({"answer", kName});
    ASSERT_EQ(0, answered.code) << answered.out << answered.err << "\n" << agent.report(kName);
  }
  ASSERT_NO_FATAL_FAILURE(tool_ran());
  ASSERT_NO_FATAL_FAILURE(turn_ended());
}

}  // namespace
