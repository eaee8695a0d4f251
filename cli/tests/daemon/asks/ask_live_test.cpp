// voro_ask end to end: an agent's `voro mcp` (it carries its session's
// marker, as everything started in the session does) asks, `voro ls` shows the
// session waiting, `voro questions` lists and answers, and the answer comes
// back as the call's result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using test_support::wait_until;

using test_support::kPatience;

// Each test has a live daemon with one shell session and plays both sides of a question. The
// agent's side is a `voro mcp` process started with the session's marker; the user's side is
// `voro` commands run without it. A question is posted without waiting, the session's status shows
// when it is open, and the reply is read from the pipe once it has been answered or its deadline
// has passed.
class AskLive : public ::testing::Test {
 protected:
  AskLive() { test_support::become_terminal_user(); }
  ~AskLive() override { holder::end_orphans(); }

  proto::SessionId start_shell() {
    auto id = daemon_->create(test_support::shell_request("asker", project_.path()));
    // A fatal gtest assertion can't be used in a function that returns a value, so this throws,
    // which gtest reports as a failed test.
    if (!id) throw std::runtime_error(id.error().text());
    return *id;
  }
  // `voro mcp` as the session's agent runs it; initialised.
  std::unique_ptr<McpPipe> agent_mcp(const proto::SessionId& id) {
    // The marker is set only until this function returns. The child keeps its copy, while later
    // `voro` commands run without it and so count as the user's.
    test_support::ScopedEnv marker("VORO_SESSION_ID", id.text());
    auto pipe = std::make_unique<McpPipe>();
    // MCP wants the reply to `initialize` before the client sends `notifications/initialized`, so
    // this one is a request that waits.
    pipe->request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    pipe->post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return pipe;
  }
  // Only posts the call, because its result doesn't come until someone answers; tests pick it up
  // later with `message`. The id must be new on that pipe.
  static void call(McpPipe& pipe, const Json& arguments, int id) {
    pipe.post({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
               {"params", {{"name", "voro_ask"}, {"arguments", arguments}}}});
  }
  static std::string result_text(const Json& message) {
    // A reply without a result becomes text holding the whole message, so a failed compare shows
    // what came instead.
    if (!message.is_object() || !message.contains("result")) return "no result: " + message.dump();
    return message["result"]["content"][0]["text"].get<std::string>();
  }
  // Empty when the daemon gives no info, which equals no status, so the waits simply go on
  // polling.
  std::optional<proto::Status> status_of(const proto::SessionId& id) {
    auto i = daemon_->info(id);
    return i ? std::optional(i->status) : std::nullopt;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  // Removes a marker inherited from a Voro session the tests may be run in, which would turn the
  // user's commands into an agent's.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  // Optional so that a test can let go of the daemon before the fixture ends.
  std::optional<test_support::LiveDaemon> daemon_{std::in_place, VORO_BINARY, 60s, 20s};
};

TEST_F(AskLive, TheUsersAnswerFromTheCommandLineReturnsToTheAgent) {
  const proto::SessionId id = start_shell();
  // `before` must be a settled status, since the session is expected to return to it after the
  // answer; Starting would not come back.
  ASSERT_TRUE(wait_until([&] { return status_of(id) && *status_of(id) != proto::Status::Starting; }, kPatience));
  const proto::Status before = *status_of(id);
  auto mcp = agent_mcp(id);

  const Json listed = mcp->request("tools/list", Json(), 2);
  std::vector<std::string> names;
  for (const Json& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
  auto ask = std::find(names.begin(), names.end(), "voro_ask");
  ASSERT_NE(names.end(), ask) << listed.dump();
  // Makes sure there is a tool after `voro_ask` before the next line reads it.
  ASSERT_NE(names.end(), ask + 1);
  EXPECT_EQ("voro_ask_agent", *(ask + 1));

  call(*mcp, {{"question", "Ship it?"}, {"options", {"Yes", "No"}}}, 3);
  ASSERT_TRUE(wait_until([&] { return status_of(id) == proto::Status::NeedsInput; }, kPatience));
  const voro_run::Ran ls = voro_run::run({"ls"});
  EXPECT_NE(std::string::npos, ls.out.find("Needs you")) << ls.out << ls.err;

  const voro_run::Ran listing = voro_run::run({"questions"});
  ASSERT_EQ(0, listing.code) << listing.err;
  const std::size_t open = listing.out.find('[');
  const std::size_t close = listing.out.find(']');
  ASSERT_TRUE(open == 0 && close != std::string::npos) << listing.out;
  // The id is what stands between the brackets: for `[abc] Ship it?` the closing one is at 4, and
  // `substr(1, 3)` gives `abc`.
  const std::string qid = listing.out.substr(1, close - 1);
  EXPECT_EQ("[" + qid + "] Ship it?\n    1. Yes\n    2. No\n", listing.out);

  // Only options 1 and 2 exist. The refusal leaves the question open, as the valid answer further
  // down shows.
  const voro_run::Ran wrong = voro_run::run({"questions", "answer", qid, "3"});
  EXPECT_EQ(1, wrong.code);
  EXPECT_EQ("voro: option 3 does not exist (1 to 2)\n", wrong.err);
  {
    // With the marker set the command counts as the agent's own and is refused; the block ends
    // before the user's real answer.
    test_support::ScopedEnv inside("VORO_SESSION_ID", id.text());
    const voro_run::Ran refused = voro_run::run({"questions", "answer", qid, "1"});
    EXPECT_EQ(1, refused.code);
    EXPECT_NE(std::string::npos, refused.err.find("an agent does not answer for the user")) << refused.err;
  }
  // The last six characters of the id are enough to name the question.
  const voro_run::Ran answered = voro_run::run({"questions", "answer", qid.substr(qid.size() - 6), "1"});
  ASSERT_EQ(0, answered.code) << answered.err;
  EXPECT_EQ("answered: Yes\n", answered.out);

  const Json result = mcp->message(kPatience);
  EXPECT_EQ("The user chose: Yes", result_text(result));
  // `isError` may be missing or false; only true is a failure.
  EXPECT_FALSE(result["result"].contains("isError") && result["result"]["isError"] == true) << result.dump();
  ASSERT_TRUE(wait_until([&] { return status_of(id) == before; }, kPatience)) << static_cast<int>(*status_of(id));
  const voro_run::Ran log = voro_run::run({"log", id.text()});
  EXPECT_NE(std::string::npos, log.out.find("Ship it?")) << log.out << log.err;
  EXPECT_EQ("no open questions\n", voro_run::run({"questions"}).out);
}

TEST_F(AskLive, ADeadlineGivesTheDefaultAndOutsiderAreRefused) {
  const proto::SessionId id = start_shell();
  auto mcp = agent_mcp(id);
  // Taken before the call is posted, so the measured time covers the whole deadline and can't come
  // out short.
  const auto started = std::chrono::steady_clock::now();
  // 0.05 minutes are 3 seconds, the least time that must have passed when the default comes back.
  call(*mcp, {{"question", "Ship it?"}, {"options", {"Yes", "No"}}, {"deadline_minutes", 0.05}, {"default", "No"}}, 2);
  const Json result = mcp->message(kPatience);
  EXPECT_EQ("The user did not respond in time. Go on with the default option, No, and say in your reply that this "
            "was the choice.",
            result_text(result));
  // The default comes at the deadline, not before it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);

  // Started with no marker in the environment, so it belongs to no session. The refusal comes as
  // the text of a tool result, where the agent can read it.
  McpPipe outsider;
  call(outsider, {{"question", "Ship it?"}}, 1);
  const Json refused = outsider.message(kPatience);
  EXPECT_EQ("voro_ask only works inside a Voro agent.", result_text(refused));
}

TEST_F(AskLive, AnOpenQuestionSurvivesADaemonKillAndTheRetryGetsTheAnswer) {
  const proto::SessionId id = start_shell();
  auto mcp = agent_mcp(id);
  call(*mcp, {{"question", "Ship it?"}, {"options", {"Yes", "No"}}}, 2);
  ASSERT_TRUE(wait_until([&] { return status_of(id) == proto::Status::NeedsInput; }, kPatience));
  // SIGKILL leaves the daemon no chance to save anything on its way out, so the question has to be
  // stored by the time the status shows it.
  daemon_->launcher().signal(SIGKILL);
  ASSERT_TRUE(daemon_->launcher().wait_exit());
  daemon_.reset();
  // The next daemon is nobody's child here: it is stopped whatever happens below.
  struct StopDaemon {
    // A destructor also runs when an ASSERT leaves the test early, and it runs before the
    // fixture's temporary home goes away.
    ~StopDaemon() { (void)voro_run::run({"stop"}); }
  } stop_daemon;
  // The call's retry or the command below starts the next daemon, whichever comes first.
  std::string qid;
  // The listing may fail or come back without the question while the new daemon starts; both count
  // as not yet. `qid` is set only once a question is listed.
  ASSERT_TRUE(wait_until(
      [&] {
        const voro_run::Ran listing = voro_run::run({"questions"});
        if (listing.code != 0 || !listing.out.starts_with("[")) return false;
        qid = listing.out.substr(1, listing.out.find(']') - 1);
        return true;
      },
      kPatience));
  const voro_run::Ran ls = voro_run::run({"ls"});
  EXPECT_NE(std::string::npos, ls.out.find("Needs you")) << ls.out;
  // An answer that comes before the retry joins waits in the list for it.
  const voro_run::Ran answered = voro_run::run({"questions", "answer", qid, "2"});
  ASSERT_EQ(0, answered.code) << answered.err;
  // This is the same `voro mcp` that asked before the kill: it outlived the daemon, and its call
  // still gets option 2, No.
  EXPECT_EQ("The user chose: No", result_text(mcp->message(kPatience)));
}

}  // namespace
