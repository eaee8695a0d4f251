// Operations end to end: a real daemon, the project's stations on the fleet
// machine m1 served by the fake daemon on its forwarded socket, the agent's
// `voro mcp`, `voro questions` and `voro operations`.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/exchange.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/operation_text.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using mcp_test::McpPipe;
using operation::OpState;
using operation::StepState;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::wait_until;

using test_support::kPatience;

// Drives a live daemon through the whole life of an operation: written as a draft, started with a
// go, paused at gates, then finished, failed, cancelled, interrupted or undone. The fixture gives
// each test its own home and a project with the stations "db" and "web", both on m1. A fake daemon
// plays m1, records each command in ran_ and chooses its answer by the command's first word. Tests
// act through `voro`, `voro mcp` or the daemon's connection, poll with wait_until, and compare the
// daemon's records with what the station ran. The home and the station outlive a daemon restart.
class OperationsLive : public ::testing::Test {
 protected:
  // The order matters: the terminal user comes first, then the project folder, the stations file
  // and the station's answers, and the daemon last, so that it starts with all of them in place.
  OperationsLive() {
    test_support::become_terminal_user();
    // The project "shop" is the folder the agent's `voro mcp` and `voro` run in.
    project_ = home_.path() / "shop";
    std::filesystem::create_directories(project_);
    std::filesystem::current_path(project_);
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the daemon starts.
    std::ofstream(postos::stations_path())
        << Json::array({{{"project", project_.string()},
                         {"postos", Json::array({{{"name", "db"}, {"machine", "m1"}, {"path", "/srv/db"}},
                                                 {{"name", "web"}, {"machine", "m1"}, {"path", "/srv/web"}}})}}})
               .dump();
    // Commands starting with "fail" exit with 1, "hang" gets no answer,
    // "held" answers once the test lets it go, the rest succeed with what
    // they ran.
    station_.respond<ClientMsg::RunOnStation>([this](const ClientMsg::RunOnStation& m) -> std::vector<ServerMsg> {
      {
        // The lock has its own block because the "held" branch below takes the same mutex again,
        // and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(ran_mu_);
        ran_.push_back(m.command);
      }
      // With no RunResult sent back the step stays running, which lets a test kill the daemon in
      // the middle of it.
      if (m.command.starts_with("hang")) return {};
      if (m.command.starts_with("held")) {
        std::unique_lock<std::mutex> lock(ran_mu_);
        // Waiting releases ran_mu_, so ran() can already report the held command. The condition
        // also lets a command through at once when let_go() came first.
        let_go_cv_.wait(lock, [this] { return let_go_; });
      }
      // A failing command is still a successful outcome with exit code 1: the station did run it.
      // The output "ran " plus the command is what the tests later look for in the step.
      postos::RunOutput out{m.command.starts_with("fail") ? 1 : 0, "ran " + m.command, "", false, "rule"};
      return {ServerMsg::RunResult{m.request, proto::Outcome<postos::RunOutput>::success(out)}};
    });
    daemon_.emplace(VORO_BINARY, 60s, 20s);
  }
  // A station handler may still be waiting on a held command, so it is released before the members
  // are destroyed. The old working folder is restored here because the current one lies inside
  // home_, which is destroyed after this body.
  ~OperationsLive() override {
    let_go();
    holder::end_orphans();
    std::filesystem::current_path(old_cwd_);
  }

  // Lets the station answer its held commands.
  void let_go() {
    {
      // Setting the flag under the mutex means a handler cannot miss the notification between
      // testing the flag and going to sleep.
      std::lock_guard<std::mutex> lock(ran_mu_);
      let_go_ = true;
    }
    let_go_cv_.notify_all();
  }
  // Returns a copy taken under the lock, since the station's handler may add commands while a test
  // compares the list.
  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(ran_mu_);
    return ran_;
  }
  bool ran_command(const std::string& command) {
    const auto all = ran();
    return std::find(all.begin(), all.end(), command) != all.end();
  }

  // Asks the daemon afresh on each call, so a polling test sees the current records. A failed
  // request gives an empty list, which a wait for some state reads as not there yet.
  std::vector<operation::Operation> operations() {
    auto got = daemon_->connection().request<std::vector<operation::Operation>>(
        ClientMsg::ListOperations{}, [](ServerMsg& m) -> std::optional<std::vector<operation::Operation>> {
          if (auto* o = m.get_if<ServerMsg::Operations>()) return std::move(o->operations);
          return std::nullopt;
        });
    return got ? *got : std::vector<operation::Operation>{};
  }
  std::optional<operation::Operation> operation_of(const std::string& id) {
    for (operation::Operation& op : operations()) {
      if (op.id == id) return op;
    }
    return std::nullopt;
  }
  // An unknown id counts as not being in the state, so a wait simply goes on.
  bool state_is(const std::string& id, const OpState& state) {
    auto op = operation_of(id);
    return op && op->state == state;
  }
  std::vector<ask::Question> questions() {
    auto got = daemon_->connection().request<std::vector<ask::Question>>(
        ClientMsg::ListOpenQuestions{}, [](ServerMsg& m) -> std::optional<std::vector<ask::Question>> {
          if (auto* q = m.get_if<ServerMsg::Questions>()) return std::move(q->questions);
          return std::nullopt;
        });
    // Unlike operations(), a failed request is reported as a test failure here, because an empty
    // list would otherwise satisfy the checks that expect a question to be gone.
    if (!got) ADD_FAILURE() << "listing the questions: " << got.error().text();
    return got ? *got : std::vector<ask::Question>{};
  }
  // Counting, rather than looking for a match, lets a test tell a question asked once from one
  // asked twice; 0 means it is not open.
  std::size_t open_count(const std::string& qid) {
    const auto all = questions();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const ask::Question& q) { return q.id == qid; }));
  }

  // Without an undo command the step has nothing to run when the operation is undone. With gate
  // set, the run stops before this step and asks for an ok.
  static operation::Step step(std::string title, std::string posto, std::string command,
                              std::optional<std::string> undo = std::nullopt, bool gate = false) {
    operation::Step s;
    s.title = std::move(title);
    s.posto = std::move(posto);
    s.action = operation::StepAction::Run{std::move(command)};
    s.undo = std::move(undo);
    s.gate = gate;
    return s;
  }
  // Writes an operation as the user; its id.
  std::string create(std::string title, std::vector<operation::Step> steps) {
    // The id and the author are left unset; the daemon's answer brings the id.
    operation::Operation op;
    op.project = project_;
    op.title = std::move(title);
    op.steps = std::move(steps);
    auto created = daemon_->connection().request<std::string>(
        ClientMsg::CreateOperation{std::move(op)}, [](ServerMsg& m) -> std::optional<std::string> {
          if (auto* c = m.get_if<ServerMsg::OperationCreated>()) return c->id;
          return std::nullopt;
        });
    // The ASSERT macros need a function that returns void, so a failure is thrown instead and ends
    // the test.
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }
  // SIGKILL cannot be caught, so the daemon gets no chance to tidy up and the next one has just
  // the files to go by. The old process must be gone before a new one starts on the same home. The
  // station and its list of commands carry on.
  void restart_after_kill() {
    daemon_->launcher().signal(SIGKILL);
    ASSERT_TRUE(daemon_->launcher().wait_exit());
    daemon_.reset();
    daemon_.emplace(VORO_BINARY, 60s, 20s);
  }

  // Members are initialised before the constructor's body runs, so this holds the folder from
  // before the move into the project.
  const std::filesystem::path old_cwd_ = std::filesystem::current_path();
  // Declared ahead of the station and the daemon: it exists before their paths are worked out and
  // is destroyed after both.
  test_support::TempHome home_;
  // Without the marker, a `voro` started by a test acts for the user; a test sets it for a moment
  // when it needs to act as an agent.
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  std::filesystem::path project_;
  std::mutex ran_mu_;
  std::vector<std::string> ran_;  // guarded by ran_mu_
  bool let_go_ = false;           // guarded by ran_mu_
  std::condition_variable let_go_cv_;
  // Members are destroyed in reverse order, so the daemon below goes away before the station it
  // talks to.
  test_support::FakeDaemon station_{paths::remote_machine("m1")};
  // Started once the test process has its terminal: the daemon tells the
  // user by it when the connection is made.
  std::optional<test_support::LiveDaemon> daemon_;
};

// Walks three steps that differ on purpose: the first has a gate, the second a check, and the
// third fails and has no undo. Each question, listing and command is checked along the way, from
// the agent's request to the finished undo.
TEST_F(OperationsLive, AnAgentsDeployRunsWithTheUsersGoStopsAtAFailureAndIsUndone) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.name = "deployer";
  request.cwd = project_;
  request.cols = 100;
  request.rows = 30;
  auto session = daemon_->create(request);
  ASSERT_TRUE(session) << session.error().text();
  const Json steps = Json::array(
      {{{"title", "Migrate"}, {"posto", "db"}, {"run", "./migrate.sh"}, {"undo", "./migrate.sh down"}, {"gate", true}},
       {{"title", "Build"}, {"posto", "web"}, {"run", "make build"}, {"undo", "make clean"}, {"check", "test -f app"}},
       {{"title", "Restart"}, {"posto", "web"}, {"run", "fail-restart"}}});
  std::string id;
  {
    // `voro mcp` as the session's agent runs it: it carries the session's marker.
    test_support::ScopedEnv marker("VORO_SESSION_ID", session->text());
    // The pipe is made while the marker is set. At the end of the block the pipe goes first and
    // the marker after it, so the `voro` runs below are the user's again.
    McpPipe agent;
    agent.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    // A JSON-RPC notification has no id and gets no reply, so it is posted rather than requested.
    agent.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    const Json written = agent.request(
        "tools/call", {{"name", "voro_operation"}, {"arguments", {{"title", "Deploy"}, {"steps", steps}}}}, 2);
    // The text needs a variable of its own, because the match keeps iterators into it. The id is
    // copied out before the block ends.
    const std::string text = written["result"]["content"][0]["text"].get<std::string>();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("Operation (op[0-9]+) written"))) << written.dump();
    id = match[1];
  }

  // A question's id is built from the operation's id and its purpose: ":go" for the start, ":gate"
  // with the step's index for a gate, ":undo" for an undo.
  const std::string go = "operation:" + id + ":go";
  ASSERT_TRUE(wait_until([&] { return open_count(go) == 1; }, kPatience))
      << voro_run::run({"operations"}).out << questions().size() << " questions; "
      << daemon_->launcher().log();
  const voro_run::Ran listed = voro_run::run({"questions"});
  EXPECT_NE(std::string::npos,
            listed.out.find("[" + go + "] deployer wants to run the operation \"Deploy\" (3 steps)\n    1. Run\n"
                            "    2. Cancel\n"))
      << listed.out << listed.err;
  // The detail lists what the user would be agreeing to: every command, its check, its undo and
  // where it will ask again. The step without an undo says so.
  for (const ask::Question& q : questions()) {
    if (q.id != go) continue;
    EXPECT_EQ("1. Migrate (db): ./migrate.sh · undo: ./migrate.sh down · asks for ok first\n"
              "2. Build (web): make build · check: test -f app · undo: make clean\n"
              "3. Restart (web): fail-restart · no undo",
              q.detail.value_or(""));
  }

  const voro_run::Ran run = voro_run::run({"operations", "run", id});
  ASSERT_EQ(0, run.code) << run.err;
  EXPECT_EQ("running Deploy; `voro operations show " + id + "` follows it\n", run.out);
  // The index in the id counts from 0, while the texts count from 1: gate0 belongs to what the
  // next message calls "step 1 of 3".
  const std::string gate = "operation:" + id + ":gate0";
  ASSERT_TRUE(wait_until([&] { return open_count(gate) == 1; }, kPatience));
  const voro_run::Ran again = voro_run::run({"operations", "run", id});
  EXPECT_EQ(1, again.code);
  EXPECT_EQ("voro: the operation is on step 1 of 3\n", again.err);
  EXPECT_TRUE(ran().empty()) << "nothing runs before the gate's go";

  // Choice 1 gives the go; choice 2, used in the next test, declines it.
  ASSERT_EQ(0, voro_run::run({"questions", "answer", gate, "1"}).code);
  // Failed carries the index from 0, so 2 is the third step, shown below as "stopped at step 3".
  ASSERT_TRUE(wait_until([&] { return state_is(id, OpState::Failed{2}); }, kPatience));
  const voro_run::Ran shown = voro_run::run({"operations", "show", id});
  EXPECT_EQ(0, shown.code) << shown.err;
  // A find that returns 0 means the output begins with this text, so the heading and the first
  // step are checked together with their place.
  EXPECT_EQ(0u, shown.out.find("Deploy · stopped at step 3 · by deployer\n\u2713 1. Migrate (db)\n")) << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("\u2713 2. Build (web)\n      ran make build\n      check ok: ran test -f app\n"))
      << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("\u2717 3. Restart (web)\n      exited with 1\n      ran fail-restart\n"))
      << shown.out;

  // The last four characters of the id are enough to name the operation here.
  const voro_run::Ran undo = voro_run::run({"operations", "undo", id.substr(id.size() - 4)});
  ASSERT_EQ(0, undo.code) << undo.err;
  EXPECT_EQ("undoing Deploy\n", undo.out);
  ASSERT_TRUE(wait_until([&] { return state_is(id, OpState::RolledBack{}); }, kPatience));
  const voro_run::Ran after = voro_run::run({"operations", "show", id});
  EXPECT_EQ(0u, after.out.find("Deploy · undone · by deployer\n\u21A9 1. Migrate (db)\n")) << after.out;
  EXPECT_NE(std::string::npos, after.out.find("\u21A9 2. Build (web)\n")) << after.out;
  // The full order of commands: the check follows its own step, and the undo runs backwards, "make
  // clean" before "./migrate.sh down". The failed third step adds nothing to the undo.
  EXPECT_EQ((std::vector<std::string>{"./migrate.sh", "make build", "test -f app", "fail-restart", "make clean",
                                      "./migrate.sh down"}),
            ran());
  // Undoing from the command line leaves no question about it open.
  EXPECT_EQ(0u, open_count("operation:" + id + ":undo"));
}

// Ends one run by a cancel in the middle of a step and another by a "no" at a gate, then compares
// both records in one loop, since they share a state but differ in their steps.
TEST_F(OperationsLive, AStopOrADeclinedGateEndsTheRunCancelledWithTheFinishedStepDone) {
  const std::string stopped =
      create("Stop", {step("a", "db", "held-a"), step("b", "db", "b"), step("c", "db", "c")});
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + stopped + ":go") == 1; }, kPatience));
  ASSERT_EQ(0, voro_run::run({"operations", "run", stopped}).code);
  // The command must have reached the station first, so that the cancel arrives while step 1 is
  // running and not before it.
  ASSERT_TRUE(wait_until([&] { return ran_command("held-a"); }, kPatience));
  const voro_run::Ran cancel = voro_run::run({"operations", "cancel", stopped});
  EXPECT_EQ("Stop stops before the next step\n", cancel.out) << cancel.err;
  // Step 1 now finishes as usual and the cancel takes effect before step 2. The flag stays set for
  // the rest of the test, which holds no further commands.
  let_go();
  ASSERT_TRUE(wait_until([&] { return state_is(stopped, OpState::Cancelled{}); }, kPatience));

  const std::string declined =
      create("Gate", {step("a", "db", "a"), step("b", "db", "b", std::nullopt, true), step("c", "db", "c")});
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + declined + ":go") == 1; }, kPatience));
  ASSERT_EQ(0, voro_run::run({"operations", "run", declined}).code);
  const std::string gate = "operation:" + declined + ":gate1";
  ASSERT_TRUE(wait_until([&] { return open_count(gate) == 1; }, kPatience));
  auto at_gate = operation_of(declined);
  ASSERT_TRUE(at_gate);
  // While the gate of the second step is open, the run still stands at index 0, the last step that
  // ran.
  EXPECT_EQ(OpState(OpState::Running{0}), at_gate->state);
  EXPECT_EQ(StepState::Done, at_gate->steps[0].state) << "the step before a gate is written before it asks";
  ASSERT_EQ(0, voro_run::run({"questions", "answer", gate, "2"}).code);
  ASSERT_TRUE(wait_until([&] { return state_is(declined, OpState::Cancelled{}); }, kPatience));

  struct Case {
    std::string id;
    std::vector<StepState> states;
  };
  const Case cases[] = {
      {stopped, {StepState::Done, StepState::Skipped, StepState::Skipped}},
      {declined, {StepState::Done, StepState::Pending, StepState::Skipped}},
  };
  for (const Case& c : cases) {
    auto op = operation_of(c.id);
    ASSERT_TRUE(op);
    SCOPED_TRACE(op->title);
    std::vector<StepState> states;
    for (const operation::Step& s : op->steps) states.push_back(s.state);
    EXPECT_EQ(c.states, states);
    EXPECT_EQ("ran " + op->steps[0].action.get_if<operation::StepAction::Run>()->command,
              op->steps[0].output.value_or(""));
    EXPECT_TRUE(op->steps[0].ended_at);
    EXPECT_TRUE(op->ended_at);
  }
  // One command for each operation: neither "b" nor "c" reached the station in either run.
  EXPECT_EQ((std::vector<std::string>{"held-a", "a"}), ran());
}

// Sends the same record twice, first with the session's marker and then without it. The outcome
// must depend on who asks, not on what the record says.
TEST_F(OperationsLive, OnlyTheUserGivesAnAgentStepACommandOfItsOwn) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Shell;
  request.name = "tidier";
  request.cwd = project_;
  request.cols = 100;
  request.rows = 30;
  auto session = daemon_->create(request);
  ASSERT_TRUE(session) << session.error().text();
  // The record is written out as JSON and passed as it is, with an empty id and author. The daemon
  // fills them in, as the "you" checked below shows.
  const Json record = {{"id", ""},
                       {"project", project_.string()},
                       {"title", "Tidy"},
                       {"steps", Json::array({{{"title", "logs"},
                                               {"posto", "web"},
                                               {"action", {{"Agent", {{"prompt", "tidy the logs"}, {"cli", "cmd:./bot"}}}}}}})},
                       {"state", "Draft"},
                       {"by", ""},
                       {"created_at", 0}};
  auto create_as = [&](std::optional<std::string> marker) {
    // The variable is set just for this call, and the child process started on the next line
    // inherits it.
    test_support::ScopedEnv env("VORO_SESSION_ID", std::move(marker));
    Result<runner::Finished> ran = runner::run({.program = VORO_DEV, .args = {"operation-create", record.dump()}});
    EXPECT_TRUE(ran) << ran.error().text();
    return ran ? *ran : runner::Finished{};
  };
  const runner::Finished from_agent = create_as(session->text());
  EXPECT_EQ(1, from_agent.code);
  EXPECT_EQ("voro-dev: step 1: only you can give an agent step its own command\n", from_agent.err);
  // The refusal must come before anything is stored, so no draft is left behind.
  EXPECT_TRUE(operations().empty());

  const runner::Finished from_user = create_as(std::nullopt);
  ASSERT_EQ(0, from_user.code) << from_user.err;
  // The id is the first line of the output; the line break is cut off.
  const std::string id = from_user.out.substr(0, from_user.out.find('\n'));
  auto op = operation_of(id);
  ASSERT_TRUE(op) << from_user.out;
  EXPECT_EQ("you", op->by);
  EXPECT_EQ(std::optional<std::string>("cmd:./bot"), op->steps[0].action.get_if<operation::StepAction::Agent>()->cli);
}

// Connects as the desktop app and reads the raw stream. The daemon must send the list without
// being asked, first on connecting and then as the operation moves on.
TEST_F(OperationsLive, TheDesktopAppHearsTheListAtConnectAndAtEachChange) {
  test_daemon::RawClient app(paths::socket_path());
  ASSERT_TRUE(app.connected());
  // A read on this socket gives up after 60 seconds without data, so a list that does not come
  // fails the test instead of hanging it.
  const timeval limit{60, 0};
  ASSERT_EQ(0, ::setsockopt(app.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
  ASSERT_TRUE(app.greet(proto::ClientKind::App));
  auto next_list = [&]() -> std::optional<std::vector<operation::Operation>> {
    // Other messages share the connection, so they are read and dropped until a list turns up.
    while (std::optional<ServerMsg> msg = app.read()) {
      if (auto* o = msg->get_if<ServerMsg::Operations>()) return std::move(o->operations);
    }
    return std::nullopt;
  };
  auto at_connect = next_list();
  ASSERT_TRUE(at_connect);
  EXPECT_TRUE(at_connect->empty());

  const std::string id = create("Tidy", {step("Clean", "db", "clean"), step("Sweep", "db", "sweep")});
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + id + ":go") == 1; }, kPatience));
  ASSERT_EQ(0, voro_run::run({"operations", "run", id}).code);
  std::vector<std::string> heard;
  // The list can arrive more than once in the same state, so a text is noted just when it differs
  // from the last one. The loop ends at "done" or at the first failed check.
  while (heard.empty() || heard.back() != "done") {
    auto list = next_list();
    ASSERT_TRUE(list) << "heard so far: " << heard.size();
    ASSERT_EQ(1u, list->size());
    const std::string text = operation::state_text(list->front());
    if (heard.empty() || heard.back() != text) heard.push_back(text);
  }
  // Both steps must be heard: going from the first straight to "done" would fail here.
  EXPECT_EQ((std::vector<std::string>{"waiting for your go", "on step 1 of 2", "on step 2 of 2", "done"}), heard);
}

// Kills the daemon while the second of three steps has no answer yet, so that the record holds one
// finished step, one cut off and one not started.
TEST_F(OperationsLive, AKillWhileAStepRunsLeavesItInterruptedAndUndoable) {
  const std::string id =
      create("Deploy", {step("Migrate", "db", "migrate", "unmigrate"), step("Build", "web", "hang-build", "unbuild"),
                        step("Restart", "web", "restart")});
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + id + ":go") == 1; }, kPatience));
  ASSERT_EQ(0, voro_run::run({"operations", "run", id}).code);
  // Once "hang-build" is at the station, the first step is over and the second is running, which
  // is the moment the kill needs.
  ASSERT_TRUE(wait_until([&] { return ran_command("hang-build"); }, kPatience));
  restart_after_kill();

  auto op = operation_of(id);
  ASSERT_TRUE(op);
  // Index 1 is the second step, shown to the user as "interrupted at step 2".
  EXPECT_EQ(OpState(OpState::Interrupted{1}), op->state);
  EXPECT_EQ(StepState::Done, op->steps[0].state);
  EXPECT_EQ(StepState::Failed, op->steps[1].state);
  // Portuguese for "the daemon stopped in the middle of this step"; it takes the place of the
  // output that did not arrive.
  EXPECT_EQ("o daemon parou no meio deste passo", op->steps[1].output.value_or(""));
  EXPECT_EQ(StepState::Pending, op->steps[2].state);
  EXPECT_NE(std::string::npos, voro_run::run({"operations"}).out.find("interrupted at step 2"));
  const voro_run::Ran shown = voro_run::run({"operations", "show", id});
  EXPECT_EQ(0u, shown.out.find("Deploy \u00b7 interrupted at step 2 \u00b7 by you\n\u2713 1. Migrate (db)\n")) << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("\u2717 2. Build (web)\n      o daemon parou no meio deste passo\n"))
      << shown.out;

  ASSERT_EQ(0, voro_run::run({"operations", "undo", id}).code);
  ASSERT_TRUE(wait_until([&] { return state_is(id, OpState::RolledBack{}); }, kPatience));
  EXPECT_TRUE(ran_command("unmigrate"));
  // The undo takes back the step that was Done. The interrupted one counts as Failed, so its undo
  // command is not run.
  EXPECT_FALSE(ran_command("unbuild"));
}

// Here the kill comes while the run waits for an answer and no command is running, so no step may
// end up as Failed.
TEST_F(OperationsLive, AKillDuringAGateKeepsTheStepsBeforeItDone) {
  const std::string id =
      create("Ship", {step("Build", "web", "build", "unbuild"), step("Publish", "web", "publish", std::nullopt, true)});
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + id + ":go") == 1; }, kPatience));
  ASSERT_EQ(0, voro_run::run({"operations", "run", id}).code);
  ASSERT_TRUE(wait_until([&] { return open_count("operation:" + id + ":gate1") == 1; }, kPatience));
  restart_after_kill();

  auto op = operation_of(id);
  ASSERT_TRUE(op);
  // The index names the last step that ran, not the gated one, which had not started and stays
  // Pending.
  EXPECT_EQ(OpState(OpState::Interrupted{0}), op->state);
  EXPECT_EQ(StepState::Done, op->steps[0].state);
  EXPECT_EQ(StepState::Pending, op->steps[1].state);
  // The run that asked is gone, so its gate question must not come back with the new daemon.
  EXPECT_EQ(0u, open_count("operation:" + id + ":gate1"));
  ASSERT_EQ(0, voro_run::run({"operations", "undo", id}).code);
  ASSERT_TRUE(wait_until([&] { return state_is(id, OpState::RolledBack{}); }, kPatience));
  EXPECT_TRUE(ran_command("unbuild"));
}

// A draft has not started, so a kill must not mark it as interrupted; it stays a draft and can
// still be run.
TEST_F(OperationsLive, ADraftWaitingForItsGoIsAskedOnceAgainAfterAKill) {
  const std::string id = create("Tidy", {step("Clean", "db", "clean")});
  const std::string go = "operation:" + id + ":go";
  ASSERT_TRUE(wait_until([&] { return open_count(go) == 1; }, kPatience));
  restart_after_kill();
  EXPECT_TRUE(state_is(id, OpState::Draft{}));
  // Exactly 1 rules out both a lost question and a second copy of it beside the first.
  EXPECT_EQ(1u, open_count(go));
  ASSERT_EQ(0, voro_run::run({"operations", "run", id}).code);
  ASSERT_TRUE(wait_until([&] { return state_is(id, OpState::Done{}); }, kPatience));
  EXPECT_EQ((std::vector<std::string>{"clean"}), ran());
}

// Writes 25 drafts, five more than the listing shows, and then tries an unknown action, an unknown
// id and a cancel before the go.
TEST_F(OperationsLive, TheListingShowsTheLatestTwentyNewestFirst) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 25; ++i) ids.push_back(create("Task " + std::to_string(i), {step("a", "db", "true")}));
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(25u, distinct.size()) << "ids are unique";
  const voro_run::Ran listed = voro_run::run({"operations"});
  ASSERT_EQ(0, listed.code) << listed.err;
  std::vector<std::string> lines;
  // Takes one line for each line break; text after the last break would not be counted.
  for (std::size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(listed.out.substr(at, end - at));
  }
  ASSERT_EQ(20u, lines.size()) << listed.out;
  EXPECT_EQ(0u, lines.front().find(ids[24])) << lines.front();
  EXPECT_NE(std::string::npos, lines.front().find("Task 25")) << lines.front();
  EXPECT_NE(std::string::npos, lines.front().find("waiting for your go")) << lines.front();
  // Of 25 tasks the latest 20 are shown, so the oldest one listed is 25 - 20 + 1 = 6.
  EXPECT_NE(std::string::npos, lines.back().find("Task 6 ")) << lines.back();

  const voro_run::Ran wrong = voro_run::run({"operations", "LIST", "x"});
  EXPECT_EQ(1, wrong.code);
  // The action is matched by its exact letters and named as typed in the error, together with the
  // accepted ones.
  EXPECT_EQ("voro: unknown action: LIST (use show, run, cancel or undo)\n", wrong.err);
  const voro_run::Ran none = voro_run::run({"operations", "show", "nope"});
  EXPECT_EQ("voro: no operation nope\n", none.err);
  const voro_run::Ran cancelled = voro_run::run({"operations", "cancel", ids[0]});
  // A draft gets the same reply as a running operation. With no step to wait for, it becomes
  // Cancelled and its go question closes.
  EXPECT_EQ("Task 1 stops before the next step\n", cancelled.out) << cancelled.err;
  ASSERT_TRUE(wait_until([&] { return state_is(ids[0], OpState::Cancelled{}); }, kPatience));
  EXPECT_EQ(0u, open_count("operation:" + ids[0] + ":go"));
}

// Skips names that begin with a dot, which leaves out "." and "..". A folder that cannot be opened
// counts as 0.
std::size_t entries_of(const std::string& folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// Runs a thousand one-step operations through one daemon and compares its entries under /proc,
// task for threads and fd for descriptors, with the counts taken after the first operation.
TEST_F(OperationsLive, AThousandOperationsLeaveNoThreadOrDescriptorBehind) {
  const std::string proc = "/proc/" + std::to_string(daemon_->launcher().pid());
  // Twenty at a time: created, asked for, run and done together, so the
  // test waits on each batch once rather than on each operation.
  auto run_batch = [&](int from, int count) {
    std::vector<std::string> ids;
    for (int i = from; i < from + count; ++i) ids.push_back(create("Op " + std::to_string(i), {step("a", "db", "true")}));
    // An ASSERT inside the lambda leaves just the lambda, so the loop below checks for a fatal
    // failure after each batch.
    ASSERT_TRUE(wait_until(
        [&] {
          // One request for each poll fills the set, and every id is then looked up in it;
          // open_count would send a request for each operation.
          std::set<std::string> open;
          for (const ask::Question& q : questions()) open.insert(q.id);
          return std::all_of(ids.begin(), ids.end(),
                             [&](const std::string& id) { return open.count("operation:" + id + ":go") == 1; });
        },
        kPatience))
        << "operations from " << from;
    for (const std::string& id : ids) {
      // The go is sent over the open connection, which saves starting a `voro` process for each
      // operation.
      const Status ran = cli::confirmed(daemon_->connection(), ClientMsg::RunOperation{id});
      ASSERT_TRUE(ran) << ran.error().text();
    }
    ASSERT_TRUE(wait_until(
        [&] {
          std::set<std::string> done;
          for (const operation::Operation& op : operations()) {
            if (op.state.is<OpState::Done>()) done.insert(op.id);
          }
          return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return done.count(id) == 1; });
        },
        kPatience))
        << "operations from " << from;
  };
  // A first operation brings the daemon's lasting threads and files up.
  run_batch(0, 1);
  const std::size_t threads = entries_of(proc + "/task");
  const std::size_t files = entries_of(proc + "/fd");
  // The first operation is already done, so 999 remain: 49 batches of 20 starting at 1, 21 and so
  // on up to 961, then one from 981 with min(20, 1000 - 981) = 19.
  for (int from = 1; from < 1000; from += 20) {
    run_batch(from, std::min(20, 1000 - from));
    if (HasFatalFailure()) return;
  }
  // One command for each operation: none was lost and none ran twice.
  EXPECT_EQ(1000u, ran().size());
  // A thread per operation would leave hundreds; a lasting one that some
  // feature starts on first use (once) is not a leak.
  EXPECT_TRUE(wait_until([&] { return entries_of(proc + "/task") <= threads + 1 && entries_of(proc + "/fd") <= files; },
                         kPatience))
      << entries_of(proc + "/task") << " threads (were " << threads << "), " << entries_of(proc + "/fd")
      << " descriptors (were " << files << ")";
}

// Gives the test a home but no daemon, since the damaged file has to be there before the daemon
// starts.
class OperationsFile : public ::testing::Test {
 protected:
  test_support::TempHome home_;
};

TEST_F(OperationsFile, ADamagedFileIsKeptAsideAndTheDaemonStartsEmpty) {
  // The stream is a temporary and closes at the end of this line, so the file is complete when the
  // daemon reads it.
  std::ofstream(paths::operations_path()) << "[{\"id\": \"op1\", broken";
  test_support::LiveDaemon daemon(VORO_BINARY, 60s, 20s);
  auto listed = daemon.connection().request<std::size_t>(
      ClientMsg::ListOperations{}, [](ServerMsg& m) -> std::optional<std::size_t> {
        if (auto* o = m.get_if<ServerMsg::Operations>()) return o->operations.size();
        return std::nullopt;
      });
  // No answer and an empty list are different results: the first fails here, the second gives the
  // 0 checked next.
  ASSERT_TRUE(listed);
  EXPECT_EQ(0u, *listed);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(paths::voro_home())) {
    if (!entry.path().filename().string().starts_with("operations.json.bad-")) continue;
    std::ifstream in(entry.path());
    // The file set aside must hold the same text, byte for byte, so that nothing the user had is
    // lost.
    kept = std::string(std::istreambuf_iterator<char>(in), {}) == "[{\"id\": \"op1\", broken";
  }
  EXPECT_TRUE(kept);
}

}  // namespace
