// An agent's question answered by the user on a real daemon: picking one
// real option over another becomes a pending decision of the session's
// project with a Learned card, and Do on the card confirms it; a Yes/No
// answer decides nothing and leaves nothing behind.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using namespace std::chrono_literals;
using test_support::wait_until;

using test_support::kPatience;

// Plays both sides of a question against a real daemon: a `voro mcp` child asks under a session's
// id, and `voro questions` answers without one. VORO_SESSION_ID makes that difference, so it is
// set and cleared in narrow scopes. A test starts a shell session in the repository, sends
// questions round with ask_and_answer, then reads the project's memories from the daemon and the
// cards from their file, polling both where a change may take a moment.
class AnswersBecomeDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    // Started here and not as a plain member, because the daemon has to come after the switch of
    // user and inherit the environment the members below have set.
    daemon_.emplace(VORO_BINARY, kPatience, 20s);
  }
  void TearDown() override {
    // The daemon ends before the orphans are looked for, and both steps run while the temporary
    // home still exists.
    daemon_.reset();
    holder::end_orphans();
  }

  proto::SessionId start_shell() {
    auto id = daemon_->create(test_support::shell_request("asker", repo_.path()));
    // Throws because a fatal gtest assertion can only be used in a function returning void.
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
  }

  // The session's agent asks through its own `voro mcp`, the user answers
  // option `pick` (1-based) with `voro questions answer`, and the agent gets
  // the choice back.
  void ask_and_answer(const proto::SessionId& id, const Json& options, const std::string& pick) {
    // Set before the pipe is opened, so that the `voro mcp` child inherits the session it speaks
    // for.
    test_support::ScopedEnv marker("VORO_SESSION_ID", id.text());
    McpPipe mcp;
    mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    // Posted without waiting for a reply: the tool call is answered only after the user has
    // chosen, which happens further down on this same thread.
    mcp.post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
              {"params", {{"name", "voro_ask"}, {"arguments", {{"question", kQuestion}, {"options", options}}}}}});
    std::string qid;
    {
      // Hides the session id from the `voro questions` runs, which act as the user; the marker is
      // back when this block ends.
      test_support::ScopedEnv user("VORO_SESSION_ID", std::nullopt);
      ASSERT_TRUE(wait_until(
          [&] {
            const voro_run::Ran listing = voro_run::run({"questions"});
            if (listing.code != 0 || !listing.out.starts_with("[")) return false;
            // The listing begins with the question's id in brackets: for "[12] ..." the bracket
            // closes at index 3, so two characters are taken from index 1.
            qid = listing.out.substr(1, listing.out.find(']') - 1);
            return true;
          },
          kPatience));
      const voro_run::Ran answered = voro_run::run({"questions", "answer", qid, pick});
      ASSERT_EQ(0, answered.code) << answered.err;
    }
    const Json result = mcp.message(kPatience);
    ASSERT_TRUE(result.contains("result")) << result.dump();
    // The pick counts from 1 and the array from 0: "2" is options[1].
    const std::string chosen = options[std::stoi(pick) - 1];
    EXPECT_EQ("The user chose: " + chosen, result["result"]["content"][0]["text"].get<std::string>());
  }

  runner::Finished voro_dev(const std::vector<std::string>& args) {
    Result<runner::Finished> ran = runner::run(runner::Command{VORO_DEV, args, std::nullopt, std::nullopt, 30s});
    // A run that could not be made gives a result without an exit code, which the callers read as
    // -1 and report as a failure.
    return ran ? std::move(*ran) : runner::Finished{};
  }

  // The project's memories as the daemon lists them to the user's app.
  Json items() {
    const runner::Finished listed = voro_dev({"memory", "list", repo_.path().string()});
    EXPECT_EQ(0, listed.code.value_or(-1)) << listed.err;
    // Parsing with exceptions off turns bad text into a value that is no object, so the caller
    // gets an empty list and not a throw.
    const Json reply = Json::parse(listed.out, nullptr, false);
    return reply.is_object() && reply.contains("items") ? reply["items"] : Json::array();
  }

  // Reads the file the daemon keeps; a missing or unreadable one counts as no cards.
  Json cards() {
    const fs::path file = home_.path() / "memory" / "cards.json";
    if (!fs::exists(file)) return Json::array();
    const Json saved = Json::parse(home_.read("memory/cards.json"), nullptr, false);
    return saved.is_object() && saved.contains("items") ? saved["items"] : Json::array();
  }

  static constexpr const char* kQuestion = "Which database for the API tests?";
  test_support::TempHome home_;
  // Cleared for the whole test, in case the tests themselves are run from inside a session.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::GitRepo repo_;
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(AnswersBecomeDecisions, APickedOptionIsAPendingDecisionThatDoConfirms) {
  const proto::SessionId id = start_shell();

  // Yes/No first: when the real choice below has landed, this one had its turn.
  ask_and_answer(id, {"Yes", "No"}, "1");
  ask_and_answer(id, {"Use SQLite", "Use Postgres"}, "2");

  Json listed;
  ASSERT_TRUE(wait_until([&] { return (listed = items()).size() >= 1; }, kPatience));
  // The wait accepts one or more, so this check is the one that would show a memory made from the
  // Yes/No answer.
  ASSERT_EQ(1U, listed.size()) << listed.dump();
  const Json& decision = listed[0];
  EXPECT_EQ(std::string(kQuestion) + " \u2192 Use Postgres", decision.value("text", "")) << decision.dump();
  EXPECT_EQ("Decision", decision.value("kind", "")) << decision.dump();
  EXPECT_EQ(Json("Pending"), decision["status"]) << decision.dump();

  const Json made = cards();
  ASSERT_EQ(1U, made.size()) << made.dump();
  EXPECT_EQ("Learned", made[0].value("kind", "")) << made.dump();
  // The card points at its memory by id, while acting on it below takes the card's own key.
  EXPECT_EQ(decision.value("id", ""), made[0].value("memory", "")) << made.dump();

  const runner::Finished acted = voro_dev({"memory", "act", made[0].value("key", ""), "do"});
  ASSERT_EQ(0, acted.code.value_or(-1)) << acted.out << acted.err;
  // Do uses up the card but not the memory: the single item is still listed, moved from Pending to
  // Active and marked confirmed.
  ASSERT_TRUE(wait_until([&] { return cards().empty(); }, kPatience)) << cards().dump();
  listed = items();
  ASSERT_EQ(1U, listed.size()) << listed.dump();
  EXPECT_EQ(Json("Active"), listed[0]["status"]) << listed[0].dump();
  EXPECT_TRUE(listed[0].value("confirmed", false)) << listed[0].dump();
}

}  // namespace
