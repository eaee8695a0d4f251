// The agent tools against scripted daemons: what each sends and how it words
// the replies, including the daemon sides not built yet (board, plans,
// reviews, merges, stations, operations) and a station's machine reached
// through its own forwarded socket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/mcp/tools.h"
#include "cli/mcp/tools_frame.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionId;
using proto::SessionInfo;
using proto::Status;
using test_support::ScopedEnv;
using test_support::session_record;

// The tools print the first eight digits of an id as its short form, so this session shows as
// 3f2a0000 and the one below as a1000000 in the expected texts.
constexpr const char* kApi = "3f2a0000-0000-4000-8000-000000000001";
constexpr const char* kWeb = "a1000000-0000-4000-8000-000000000003";

// The parse result is dereferenced unchecked, so the text must be a well-formed id literal.
SessionId id_of(const char* text) { return *SessionId::parse(text); }

// Runs each tool in the test's own process against a fake daemon that holds two sessions, with api
// as the calling session. Tests script the daemon's replies by request type, make the call, then
// compare both the answer's wording and the requests the daemon recorded. Members are built in
// declaration order, so the temporary home exists before the daemon and outlives it.
class Scripted : public ::testing::Test {
 protected:
  // A later sessions() call replaces this list instead of adding to it, so a test that changes web
  // must pass api again or the caller can no longer be found.
  Scripted() { daemon_.sessions({session_record(kApi, "api"), session_record(kWeb, "web")}); }

  // Folds success and failure into one string, so a test compares either with a single literal.
  // The arguments must be valid JSON, because parse throws otherwise.
  std::string call(std::string_view name, const char* arguments) {
    Result<std::string> got = mcp::mcp_tool_call("voro", name, ordered_json::parse(arguments));
    return got ? *got : "error: " + got.error().text();
  }

  test_support::TempHome home_;
  test_support::FakeDaemon daemon_;
  // Makes api the caller: tools take the project, sender and parent from this session. A test that
  // declares another ScopedEnv for the same variable overrides it until that object leaves scope.
  ScopedEnv session_{"VORO_SESSION_ID", kApi};
  // Cleared so that a value inherited from the environment running the tests cannot turn the
  // caller into an orchestrator.
  ScopedEnv orchestrator_{"VORO_ORCHESTRATOR", std::nullopt};
};

TEST_F(Scripted, BoardOfTheCallersProject) {
  // Milliseconds, so the second note at 60000 later falls exactly one minute after the first and
  // shows a different clock time. The expected text goes through times::clock as well, which keeps
  // it independent of the local time zone.
  const std::uint64_t at = 1700000000000;
  // Replies to the same request type are handed out in the order they are scripted: the first read
  // gets two notes, the second an empty board.
  daemon_.on<ClientMsg::ReadBoard>(
      {ServerMsg::Board{"/work/app", {{at, std::nullopt, "api", "endpoint ready"}, {at + 60000, id_of(kWeb), "web", "using it"}}}});
  daemon_.on<ClientMsg::ReadBoard>({ServerMsg::Board{"/work/app", {}}});
  EXPECT_EQ("[" + times::clock(at) + "] api: endpoint ready\n[" + times::clock(at + 60000) + "] web: using it",
            call("voro_board_read", "{}"));
  EXPECT_EQ("The board is empty.", call("voro_board_read", "{}"));
  EXPECT_EQ("Note posted to the board.", call("voro_board_post", R"({"text": "done with /orders"})"));
  auto posts = daemon_.requests_of<ClientMsg::PostToBoard>();
  ASSERT_EQ(1u, posts.size());
  // The call passed only the text. The project and the sender were filled in from the caller's
  // session.
  EXPECT_EQ(ClientMsg::PostToBoard({"/work/app", id_of(kApi), "done with /orders"}), posts[0]);
  EXPECT_EQ(std::filesystem::path("/work/app"), daemon_.requests_of<ClientMsg::ReadBoard>().back().project);

  // A well-formed id that matches none of the daemon's sessions, so the failure comes from the
  // lookup and not from parsing.
  ScopedEnv stranger("VORO_SESSION_ID", "b2000000-0000-4000-8000-000000000009");
  EXPECT_EQ("error: current session not found", call("voro_board_read", "{}"));
}

TEST_F(Scripted, OrchestratorPostsWithoutASender) {
  ScopedEnv no_session("VORO_SESSION_ID", std::nullopt);
  // With no session set, this path is the only source of the project, and the note goes out with
  // no sender.
  ScopedEnv orchestrator("VORO_ORCHESTRATOR", "/p");
  daemon_.on<ClientMsg::ReadBoard>({ServerMsg::Board{"/p", {}}});
  daemon_.on<ClientMsg::OrchestratorPlan>({ServerMsg::Pong{}});
  EXPECT_EQ("Note posted to the board.", call("voro_board_post", R"({"text": "hi"})"));
  EXPECT_EQ(ClientMsg::PostToBoard({"/p", std::nullopt, "hi"}), daemon_.requests_of<ClientMsg::PostToBoard>().at(0));
  EXPECT_EQ("Plan published: 0 of 0 steps done.", call("voro_plan_set", R"({"steps": []})"));
  // The same tool sends SetPlan for a session, but OrchestratorPlan when it is called from an
  // orchestrator's turn.
  EXPECT_EQ(1u, daemon_.requests_of<ClientMsg::OrchestratorPlan>().size());
}

TEST_F(Scripted, RequestsWithoutAReplyAreConfirmed) {
  // A refusal arrives before the Pong and is the call's error.
  daemon_.on<ClientMsg::PostToBoard>({ServerMsg::Error{"the board is locked"}});
  daemon_.on<ClientMsg::Kill>({ServerMsg::Error{"not yours"}});
  EXPECT_EQ("error: the board is locked", call("voro_board_post", R"({"text": "x"})"));
  // Posting does not read the board, so nothing but the refused request was sent.
  EXPECT_TRUE(daemon_.requests_of<ClientMsg::ReadBoard>().empty());
  EXPECT_EQ("error: not yours", call("voro_stop_agent", R"({"session": "web"})"));
}

TEST_F(Scripted, QueueAppendsToTheQueueItRead) {
  SessionInfo web = session_record(kWeb, "web");
  // SetQueue carries the whole queue, not just the addition. The tool therefore has to send back
  // the two texts already waiting, or they would be lost; the new one lands at 2 + 1 = position 3.
  web.queue = {"first", "second"};
  daemon_.sessions({session_record(kApi, "api"), web});
  EXPECT_EQ("Queued for web (position 3).", call("voro_queue", R"({"session": "web", "text": "third"})"));
  EXPECT_EQ(ClientMsg::SetQueue({id_of(kWeb), {"first", "second", "third"}}),
            daemon_.requests_of<ClientMsg::SetQueue>().at(0));
}

TEST_F(Scripted, PlanStepsReadLeniently) {
  // A step that is not an object at all is the wrong type, and refused.
  EXPECT_EQ("error: steps must be an array of objects", call("voro_plan_set", R"({"steps": [{"title": "a"}, 7]})"));
  EXPECT_EQ("Plan published: 1 of 4 steps done.",
            call("voro_plan_set", R"({"steps": [{"title": "  Build ", "state": "done", "agent": "web"},
                                                 {"title": "Test", "state": "DOING", "agent": "ghost"},
                                                 {"state": "doing"}, {"title": null}]})"));
  auto plans = daemon_.requests_of<ClientMsg::SetPlan>();
  // One request from two calls: the list containing 7 was refused before anything was sent, not
  // published in part.
  ASSERT_EQ(1u, plans.size());
  EXPECT_EQ(id_of(kApi), plans[0].id);
  const std::vector<proto::PlanStep> want = {{"Build", proto::StepState::Done, id_of(kWeb)},
                                             {"Test", proto::StepState::Todo, std::nullopt},
                                             {"", proto::StepState::Doing, std::nullopt},
                                             {"", proto::StepState::Todo, std::nullopt}};
  EXPECT_EQ(want, plans[0].steps);
}

TEST_F(Scripted, ReviewGoesToTheOtherModel) {
  daemon_.on<ClientMsg::Review>({ServerMsg::Created{id_of(kWeb)}});
  const std::string tail =
      " (a1000000) is reviewing your changes. The review arrives as a new message when it finishes; until then, carry "
      "on with something else or end your turn.";
  // With no "by", the reviewer is the other model than the caller's, here Codex. The id in the
  // text is the new session's, taken from the Created reply.
  EXPECT_EQ("Codex" + tail, call("voro_request_review", "{}"));
  // An explicit "by" wins, even when it names the model the caller itself runs.
  EXPECT_EQ("Claude Code" + tail, call("voro_request_review", R"({"by": "claude"})"));
  auto reviews = daemon_.requests_of<ClientMsg::Review>();
  ASSERT_EQ(2u, reviews.size());
  EXPECT_EQ(ClientMsg::Review({id_of(kApi), proto::AgentKind::Codex}), reviews[0]);
  EXPECT_EQ(proto::AgentKind::Claude, reviews[1].by);
}

TEST_F(Scripted, MergeAndSyncTexts) {
  daemon_.on<ClientMsg::Pick>({ServerMsg::Merged{{"agent/api", "agent/web"}, "main"}});
  daemon_.on<ClientMsg::Merge>({ServerMsg::Merged{{"agent/web"}, "main"}});
  EXPECT_EQ("Merged into main: agent/api, agent/web.",
            call("voro_pick_winner", R"({"winner": "api", "losers": ["web"]})"));
  // The names in the arguments have been resolved to full session ids, the winner first and the
  // losers after it.
  EXPECT_EQ(ClientMsg::Pick({id_of(kApi), {id_of(kWeb)}}), daemon_.requests_of<ClientMsg::Pick>().at(0));
  EXPECT_EQ("error: losers must be an array of strings",
            call("voro_pick_winner", R"({"winner": "api", "losers": ["web", 3]})"));
  // Still one: the list holding a number was rejected as a whole, without sending a Pick for its
  // valid part.
  EXPECT_EQ(1u, daemon_.requests_of<ClientMsg::Pick>().size());
  EXPECT_EQ("Merged into main: agent/web.", call("voro_merge_agents", R"({"sessions": ["web"]})"));
  EXPECT_EQ("error: no session matches \"ghost\"", call("voro_merge_agents", R"({"sessions": ["ghost"]})"));
  // Likewise a reference that resolves to nothing stops the merge before the daemon hears of it.
  EXPECT_EQ(1u, daemon_.requests_of<ClientMsg::Merge>().size());

  // Three replies for the three calls below, in order. The first has 0 commits yet lists a
  // conflicting file: the zero decides the wording, so the answer is "already up to date" and
  // a.txt is not mentioned.
  daemon_.on<ClientMsg::SyncSession>({ServerMsg::Synced{id_of(kWeb), "main", 0, {"a.txt"}}});
  daemon_.on<ClientMsg::SyncSession>({ServerMsg::Synced{id_of(kWeb), "main", 2, {}}});
  daemon_.on<ClientMsg::SyncSession>({ServerMsg::Synced{id_of(kWeb), "main", 3, {"a.txt", "b.txt"}}});
  EXPECT_EQ("web is already up to date with main.", call("voro_update_from_base", R"({"session": "web"})"));
  EXPECT_EQ("web received 2 commit(s) from main, with no conflicts.",
            call("voro_update_from_base", R"({"session": "web"})"));
  EXPECT_EQ(
      "web received 3 commit(s) from main with a conflict in a.txt, b.txt; the request to resolve it was delivered to "
      "it.",
      call("voro_update_from_base", R"({"session": "web"})"));
}

TEST_F(Scripted, WaitReportsNeedsAndTheLastMessage) {
  // NeedsInput ends a wait just as idle does, so both calls return with the state the session
  // already has.
  SessionInfo web = session_record(kWeb, "web", Status::NeedsInput);
  web.attention = "Allow rm -rf build?";
  daemon_.sessions({session_record(kApi, "api"), web});
  using Kind = proto::ActivityKind;
  // The latest TurnDone has no text, so the tool goes back past the prompt to the first one, which
  // has some, and drops its ** marks. That gives "Cleaned the build".
  daemon_.on<ClientMsg::History>({ServerMsg::History{
      id_of(kWeb),
      {{1, Kind::TurnDone{"**Cleaned** the build"}}, {2, Kind::Prompt{"again"}}, {3, Kind::TurnDone{std::nullopt}}}}});
  // No finished turn here carries text, so the second answer leaves out the "Last message" line
  // altogether.
  daemon_.on<ClientMsg::History>({ServerMsg::History{id_of(kWeb), {{3, Kind::TurnDone{std::nullopt}}}}});
  // A null timeout is accepted and treated like one that was not given.
  EXPECT_EQ("web is needs_input.\nNeeds: Allow rm -rf build?\nLast message: Cleaned the build",
            call("voro_wait", R"({"session": "web", "timeout_seconds": null})"));
  EXPECT_EQ("web is needs_input.\nNeeds: Allow rm -rf build?", call("voro_wait", R"({"session": "web"})"));
}

TEST_F(Scripted, ListEntryShape) {
  SessionInfo web = session_record(kWeb, "web", Status::Working);
  web.prompt = "Build the API";
  // Set to the present moment so that "since" reads "now"; a fixed time would give a text that
  // changes with the date of the run.
  web.status_since = times::now_ms();
  web.git = proto::GitInfo{};
  web.git->branch = "agent/web";
  web.worktree = proto::Worktree{"/work/app", "/work/wt", "agent/web", std::nullopt};
  web.queue = {"one", "two"};
  web.check = proto::CheckState::Passed;
  web.parent = id_of(kApi);
  SessionInfo elsewhere = session_record("c3000000-0000-4000-8000-000000000004", "other");
  elsewhere.project = "/work/other";
  SessionInfo same_project = session_record("d4000000-0000-4000-8000-000000000005", "docs");
  // The trailing slash must not make this a different project: the session is expected in the list
  // beside web.
  same_project.project = "/work/app/";
  daemon_.sessions({session_record(kApi, "api"), web, elsewhere, same_project});
  daemon_.on<ClientMsg::History>({ServerMsg::History{id_of(kWeb), {}}});
  const std::string listed = call("voro_list_agents", "{}");
  ordered_json list = ordered_json::parse(listed);
  // Of four sessions, the caller itself is left out and so is the one in /work/other, which leaves
  // web and docs.
  ASSERT_EQ(2u, list.size()) << listed;
  // Compared as text, so the key order and the indentation count as well as the values. Fields
  // with nothing to report stay present as null, and ids appear in their short form.
  EXPECT_EQ(R"({
  "id": "a1000000",
  "name": "web",
  "agent": "Claude Code",
  "task": "Build the API",
  "status": "working",
  "since": "now",
  "project": "app",
  "cwd": "/work/app",
  "branch": "agent/web",
  "own_worktree": true,
  "queue": 2,
  "check": "passed",
  "needs": null,
  "last_message": null,
  "parent": "3f2a0000",
  "panel_terminal": false
})",
            mcp::pretty(list[0]));
  EXPECT_EQ("docs", list[1]["name"]);
  // "all" lifts the project filter only. The caller is still left out, so 4 - 1 = 3.
  EXPECT_EQ(3u, ordered_json::parse(call("voro_list_agents", R"({"all": true})")).size());
  EXPECT_EQ("[]", call("voro_agent_log", R"({"session": "web"})"));
}

TEST_F(Scripted, ReadScreenKeepsTheLastLines) {
  // The final newline ends the line "four" and does not start another one. The blank line in the
  // middle does count, which is why the last three lines are "two", an empty one and "four".
  daemon_.on<ClientMsg::Capture>({ServerMsg::Captured{id_of(kWeb), "one\ntwo\n\nfour\n"}});
  struct Case {
    const char* arguments;
    const char* want;
  };
  // Besides the plain limits: 0 gives an empty text, 3.0 is accepted as the whole number 3, and
  // null means no limit.
  const Case cases[] = {
      {R"({"session": "web", "max_lines": 3})", "two\n\nfour"},
      {R"({"session": "web", "max_lines": 1})", "four"},
      {R"({"session": "web", "max_lines": 0})", ""},
      {R"({"session": "web", "max_lines": 3.0})", "two\n\nfour"},
      {R"({"session": "web", "max_lines": null})", "one\ntwo\n\nfour"},
      {R"({"session": "web", "scrollback": true})", "one\ntwo\n\nfour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(c.want, call("voro_read_screen", c.arguments));
  }
  auto captures = daemon_.requests_of<ClientMsg::Capture>();
  // One capture per case, in the order of the table, so index 0 is the first case and index 5 the
  // one asking for scrollback. Even a limit of 0 asks the daemon.
  ASSERT_EQ(6u, captures.size());
  EXPECT_FALSE(captures[0].scrollback);
  EXPECT_TRUE(captures[5].scrollback);
}

TEST_F(Scripted, SpawnComposesTheRequest) {
  daemon_.on<ClientMsg::CreateSession>({ServerMsg::Created{id_of(kWeb)}});
  // Canonical on the test's side, so the comparison with the sent folder holds when the temporary
  // directory is reached through a symbolic link.
  const std::string folder = std::filesystem::canonical(home_.path()).string();
  // The answer names /work/app, the folder of the session the daemon reports under the new id, and
  // not the cwd given in the call.
  EXPECT_EQ("Agent a1000000 started in /work/app. Use voro_wait with session=\"a1000000\" to wait for the result.",
            call("voro_spawn_agent", (R"({"prompt": "fix it", "agent": "codex", "model": "gpt-5", "effort": "-x",
                                          "worktree": false, "branch": "fix/it", "name": "fixer", "cwd": ")" +
                                      folder + R"("})").c_str()));
  proto::CreateRequest sent = daemon_.requests_of<ClientMsg::CreateSession>().at(0).request;
  EXPECT_EQ(proto::AgentKind::Codex, sent.agent.kind);
  // The model becomes a pair of arguments, while the effort "-x" adds nothing to them.
  EXPECT_EQ((std::vector<std::string>{"-m", "gpt-5"}), sent.agent.args);
  EXPECT_EQ(std::filesystem::path(folder), sent.cwd);
  EXPECT_EQ(std::optional<std::string>("fix it"), sent.prompt);
  EXPECT_EQ(std::optional<std::string>("fixer"), sent.name);
  // A branch name asks for a worktree by itself, even though "worktree" is false in the call.
  EXPECT_EQ(std::optional(proto::WorktreeRequest{"fix/it", std::nullopt}), sent.worktree);
  EXPECT_EQ(std::optional(id_of(kApi)), sent.parent);
  EXPECT_EQ(120, sent.cols);

  // From an orchestrator's turn: no parent, and the orchestrator's wording.
  ScopedEnv no_session("VORO_SESSION_ID", std::nullopt);
  ScopedEnv orchestrator("VORO_ORCHESTRATOR", "/work/app");
  EXPECT_EQ("Session a1000000 started in /work/app. You will be told when it finishes or needs something.",
            call("voro_spawn_agent", R"({"prompt": "fix it", "worktree": true})"));
  sent = daemon_.requests_of<ClientMsg::CreateSession>().at(1).request;
  EXPECT_EQ(proto::AgentKind::Claude, sent.agent.kind);
  // True without a branch gives an empty request, which leaves the branch unnamed.
  EXPECT_EQ(std::optional(proto::WorktreeRequest{}), sent.worktree);
  EXPECT_EQ(std::nullopt, sent.parent);
  // Without a cwd argument the process's working directory is sent, not the orchestrator's project
  // path.
  EXPECT_EQ(std::filesystem::current_path(), sent.cwd);
}

TEST(RunText, WordsHowTheCommandEnded) {
  struct Case {
    const char* name;
    postos::RunOutput out;
    const char* want;
  };
  // Built under the home directory so that the heading shows it shortened to ~/proj on any
  // machine.
  const std::filesystem::path proj = paths::home_dir() / "proj";
  // A missing exit code reads as a timeout, and the flag after the two outputs adds the note about
  // the cut. Trailing newlines are trimmed but the leading spaces of "  a" stay, and an error
  // output of only whitespace gets no section.
  const Case cases[] = {
      {"failed with output", {2, "FAIL\n\n", "", false, "rule"}, "ci em ~/proj (rule): exited with 2\n--- output ---\nFAIL"},
      {"ok and silent", {0, "", " \n", false, "rule"}, "ci em ~/proj (rule): ok"},
      {"timed out and cut", {std::nullopt, "  a\n", "oops\n", true, "approved"},
       "ci em ~/proj (approved): interrupted (timed out)\n--- output ---\n  a\n--- errors ---\noops\n(output cut at 64 KB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, mcp::run_text("ci", proj, c.out));
  }
}

TEST_F(Scripted, StationsAndTheirMachines) {
  // A station with no machine id, like web, is on this machine; db and gpu have to be matched by
  // id with the machine list to get a name and a state.
  const postos::ProjectPostos stations{"/work/app",
                                       {{"db", "m1", "/srv/db", "codex"}, {"web", std::nullopt, "/work/app/web", std::nullopt},
                                        {"gpu", "m2", "/srv/gpu", std::nullopt}}};
  daemon_.on<ClientMsg::ListStations>({ServerMsg::Postos{stations}});
  machines::MachineView m1{{"m1", "Database box"}, machines::Link::Online{2}, "ssh"};
  machines::MachineView m2{{"m2", "GPU"}, machines::Link::NotInstalled{}, "ssh"};
  daemon_.on<ClientMsg::ListMachines>({ServerMsg::Machines{{m1, m2}}});
  // Answers the second voro_machines call, which has to do without the machine list.
  daemon_.on<ClientMsg::ListMachines>({ServerMsg::Error{"no fleet"}});
  ordered_json got = ordered_json::parse(call("voro_machines", "{}"));
  EXPECT_EQ(ordered_json::parse(R"js([
    {"station": "db", "machine": "Database box", "folder": "/srv/db", "resident_agent": "codex", "state": "connected (2 sessions)"},
    {"station": "web", "machine": "this machine", "folder": "/work/app/web", "resident_agent": null, "state": "here"},
    {"station": "gpu", "machine": "GPU", "folder": "/srv/gpu", "resident_agent": null, "state": "NotInstalled"}])js"),
            got);
  // Without the machines the stations still list, as if here.
  got = ordered_json::parse(call("voro_machines", "{}"));
  // Station db does have a machine id, but with no list to look it up in, it falls back to the
  // local wording.
  EXPECT_EQ("this machine", got[0]["machine"]);
  EXPECT_EQ("here", got[0]["state"]);

  daemon_.on<ClientMsg::ListStations>({ServerMsg::Postos{{"/work/app", {}}}});
  EXPECT_EQ(
      "This project has no stations on other machines. The user creates stations in the app (Machines) or with `voro "
      "stations add`.",
      call("voro_machines", "{}"));
  EXPECT_EQ("error: there is no station db in this project (there are: )",
            call("voro_run", R"({"posto": "db", "command": "df"})"));
}

TEST_F(Scripted, OperationsWrittenAndReported) {
  daemon_.on<ClientMsg::CreateOperation>({ServerMsg::OperationCreated{"op123"}});
  EXPECT_EQ(
      "Operation op123 written. The user approves it in the app (or with `voro operations run op123`); only then does "
      "Voro run the steps. Follow it with voro_operation_status.",
      call("voro_operation", R"({"title": "Migrate", "steps": [
        {"title": " Back up ", "posto": "db", "run": "pg_dump", "undo": "true", "gate": true},
        {"posto": "app", "agent_prompt": "check the app"}]})"));
  const operation::Operation sent = daemon_.requests_of<ClientMsg::CreateOperation>().at(0).operation;
  // Left empty by the tool; the id shown to the user, op123, comes from the daemon's reply.
  EXPECT_EQ("", sent.id);
  // The project is the working directory here, although a calling session with its own project is
  // set.
  EXPECT_EQ(std::filesystem::current_path(), sent.project);
  ASSERT_EQ(2u, sent.steps.size());
  // Unlike the titles of plan steps, this one keeps its surrounding spaces.
  EXPECT_EQ(" Back up ", sent.steps[0].title);
  EXPECT_EQ(operation::StepAction(operation::StepAction::Run{"pg_dump"}), sent.steps[0].action);
  EXPECT_EQ(std::optional<std::string>("true"), sent.steps[0].undo);
  EXPECT_TRUE(sent.steps[0].gate);
  // The second step was given no title, so it gets this default. Its agent_prompt, in place of
  // "run", makes it an agent step with no particular agent named.
  EXPECT_EQ("step", sent.steps[1].title);
  EXPECT_EQ(operation::StepAction(operation::StepAction::Agent{"check the app", std::nullopt}), sent.steps[1].action);

  std::vector<operation::Operation> ops;
  for (int i = 1; i <= 8; ++i) {
    operation::Operation op;
    op.id = "op" + std::to_string(i);
    // Appending an empty component adds a trailing separator, and these operations must still be
    // matched with the working directory.
    op.project = std::filesystem::current_path() / "";
    op.title = "t" + std::to_string(i);
    ops.push_back(op);
  }
  ops[7].steps = {{"Back up", "db", operation::StepAction::Run{"pg_dump"}}};
  ops[7].steps[0].output = "dumped";
  // The index counts from zero while the text counts from one, so 0 with a single step reads "on
  // step 1 of 1".
  ops[7].state = operation::OpState::Running{0};
  operation::Operation elsewhere;
  elsewhere.id = "op9";
  elsewhere.project = "/elsewhere";
  ops.push_back(elsewhere);
  daemon_.on<ClientMsg::ListOperations>({ServerMsg::Operations{ops}});
  ordered_json listed = ordered_json::parse(call("voro_operation_status", "{}"));
  std::vector<std::string> ids;
  for (const ordered_json& op : listed) ids.push_back(op["id"]);
  // Only the last five of this project's eight are listed, newest first; op9 belongs to another
  // folder and is left out.
  EXPECT_EQ((std::vector<std::string>{"op8", "op7", "op6", "op5", "op4"}), ids);
  EXPECT_EQ(ordered_json::parse(R"({"id": "op8", "title": "t8", "state": "on step 1 of 1",
                                    "steps": [{"title": "Back up", "posto": "db", "state": "Pending", "output": "dumped"}]})"),
            listed[0]);
  EXPECT_EQ("waiting for your go", listed[1]["state"]);
  // Asking by id is not limited to the project or to the last five, so op9 is found here.
  EXPECT_EQ(1u, ordered_json::parse(call("voro_operation_status", R"({"id": "op9"})")).size());
  EXPECT_EQ("No operations.", call("voro_operation_status", R"({"id": "op10"})"));
}

// A second daemon stands for a fleet machine, on that machine's forwarded socket.
class AtStation : public Scripted {
 protected:
  // The base constructor has already given the local daemon api and web, so migrator exists only
  // on m1. Stations db and db2 share that machine, and no daemon listens for m2, which makes it
  // the unreachable one.
  AtStation() {
    daemon_.on<ClientMsg::ListStations>({ServerMsg::Postos{
        {"/work/app",
         {{"db", "m1", "/srv/db", std::nullopt}, {"db2", "m1", "/srv/db2", std::nullopt}, {"gpu", "m2", "/srv/gpu", "codex"}}}}});
    remote_.sessions({session_record("e5000000-0000-4000-8000-000000000006", "migrator")});
  }
  // Built after the base class, so the temporary home is already in place when the socket path is
  // worked out.
  test_support::FakeDaemon remote_{paths::remote_machine("m1")};
};

TEST_F(AtStation, AnAgentOnAStationsMachineIsFoundAndStoppedThere) {
  EXPECT_EQ("migrator stopped.", call("voro_stop_agent", R"({"session": "migrator"})"));
  // Two stations are on m1, yet one greeting is expected: the machine is contacted once, not once
  // for each station.
  EXPECT_TRUE(test_support::wait_until([&] { return remote_.greeted() == 1; }));
  // The caller has no session on that machine, so it introduces itself with its name and its
  // project's last folder. This is checked before the ghost lookup below, which searches the
  // stations again.
  EXPECT_EQ((std::vector<ClientMsg::SetCallerLabel>{{"api of app"}}), remote_.requests_of<ClientMsg::SetCallerLabel>());
  EXPECT_EQ(1u, remote_.requests_of<ClientMsg::Kill>().size());
  EXPECT_TRUE(daemon_.requests_of<ClientMsg::Kill>().empty());
  // Found nowhere: the local lookup's error, the unreachable m2 passed over.
  EXPECT_EQ("error: no session matches \"ghost\"", call("voro_stop_agent", R"({"session": "ghost"})"));
}

TEST_F(AtStation, SpawnAtAStationUsesItsAgentAndFolder) {
  remote_.on<ClientMsg::CreateSession>({ServerMsg::Created{id_of(kWeb)}});
  EXPECT_EQ(
      "Agent a1000000 started at station db (/srv/db). Use voro_wait with session=\"a1000000\" to wait for the result; "
      "it works there, with that machine's tools and secrets.",
      call("voro_spawn_agent", R"({"posto": "db", "prompt": "vacuum", "agent": "codex", "cwd": "/ignored", "worktree": true})"));
  // The station's folder replaces the cwd argument and the worktree wish is dropped. With no name
  // given, one is made from the station and the agent. The parent stays empty although a calling
  // session is set, since api is not a session of that machine.
  const proto::CreateRequest sent = remote_.requests_of<ClientMsg::CreateSession>().at(0).request;
  EXPECT_EQ(proto::AgentKind::Codex, sent.agent.kind);
  EXPECT_TRUE(sent.agent.args.empty());
  EXPECT_EQ(std::filesystem::path("/srv/db"), sent.cwd);
  EXPECT_EQ(std::optional<std::string>("db · codex"), sent.name);
  EXPECT_EQ(std::nullopt, sent.worktree);
  EXPECT_EQ(std::nullopt, sent.parent);
  EXPECT_EQ(120, sent.cols);
  EXPECT_EQ(40, sent.rows);
  // Only the beginning is compared, because what follows the colon is the connection error's own
  // text.
  EXPECT_TRUE(call("voro_spawn_agent", R"({"posto": "gpu", "prompt": "train"})")
                  .starts_with("error: machine m2 is not connected: "));
}

}  // namespace
