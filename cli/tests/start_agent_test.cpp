/*
 * Runs the `voro new` command against a fake daemon and checks three things: the text it prints,
 * the error it returns and the requests the daemon received. A test first queues the daemon's
 * answers, then fills in NewArgs as the command line would, calls run() and reads the requests
 * back with sent(). The cases go from one task to comparisons of several agents, refusals made
 * before anything is created, another machine's folders, waiting for the first turn, and the task
 * queue and routines. The answers must be queued before run(), since the command talks to the
 * daemon while it runs.
 */
#include "cli/start_agent.h"

#include <gtest/gtest.h>

#include "cli/grammar/commands.h"
#include "core/proto/server_msg.h"
#include "core/schedule/schedule.h"
#include "core/times.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::AgentKind;
using proto::ClientMsg;
using proto::CreateRequest;
using proto::ServerMsg;
using proto::Status;

// The first eight digits differ, so a short id in the output also tells the sessions apart.
const char* const kIds[] = {"10000000-0000-4000-8000-000000000001", "20000000-0000-4000-8000-000000000002",
                            "30000000-0000-4000-8000-000000000003", "40000000-0000-4000-8000-000000000004"};

// `n` must be an index into kIds; the parse result is used unchecked because these ids are well
// formed.
ServerMsg created(int n) { return ServerMsg::Created{*proto::SessionId::parse(kIds[n])}; }

cmd::NewArgs task(std::vector<std::string> words) {
  cmd::NewArgs args;
  args.prompt = std::move(words);
  return args;
}

// The members are built in the order they are declared and destroyed in reverse, so the home
// folder and the cleared variables are in place before the daemon starts and outlast it.
struct StartAgent : testing::Test {
  // The daemon answers the first `n` sessions with the ids of kIds.
  void creates(int n) {
    // Each call adds the answer for one more request, so the first session created gets kIds[0],
    // the next kIds[1]. A test can add a different answer after these, such as a refusal.
    for (int i = 0; i < n; ++i) daemon.on<ClientMsg::CreateSession>({created(i)});
  }

  // Runs `voro new`; its result's text ("" for success) and what it printed.
  std::pair<std::string, std::string> run(const cmd::NewArgs& args) {
    // Capturing has to end before the result is returned, or the next run in the same test could
    // not start its own capture.
    testing::internal::CaptureStdout();
    ::Status got = cli::start_agent("voro", args);
    std::string out = testing::internal::GetCapturedStdout();
    return {got ? "" : got.error().text(), out};
  }
  // The requests alone, in the order the daemon received them, without the message around them.
  std::vector<CreateRequest> sent() const {
    std::vector<CreateRequest> out;
    for (const auto& c : daemon.requests_of<ClientMsg::CreateSession>()) out.push_back(c.request);
    return out;
  }

  test_support::TempHome home;
  // Without this, tests started from inside a session would pick up that session as the parent,
  // and the check for no parent would fail.
  test_support::ScopedEnv no_session{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_machine{"VORO_MACHINE", std::nullopt};
  test_support::FakeDaemon daemon;
};

TEST_F(StartAgent, OneTaskStartsOneClaudeAndPrintsItsId) {
  creates(1);
  auto [error, out] = run(task({"fix", "the", "tests"}));
  EXPECT_EQ("", error);
  EXPECT_EQ(std::string(kIds[0]) + "\n", out);
  std::vector<CreateRequest> requests = sent();
  ASSERT_EQ(1u, requests.size());
  const CreateRequest& r = requests[0];
  EXPECT_EQ(AgentKind::Claude, r.agent.kind);
  EXPECT_EQ("fix the tests", r.prompt);
  EXPECT_EQ(std::filesystem::current_path(), r.cwd);
  EXPECT_FALSE(r.name);
  EXPECT_FALSE(r.worktree);
  EXPECT_FALSE(r.group);
  EXPECT_FALSE(r.parent);
  EXPECT_EQ(120, r.cols);  // standard output is no terminal here
  EXPECT_EQ(36, r.rows);
}

TEST_F(StartAgent, NoTaskSendsNoPrompt) {
  creates(1);
  // Words that are all blank count as no task, so the prompt is left out rather than sent as an
  // empty string.
  cmd::NewArgs args = task({" ", ""});
  // An empty name still asks for a worktree: the request carries one with its default fields,
  // where an unset value would send none.
  args.worktree = "";
  EXPECT_EQ("", run(args).first);
  ASSERT_EQ(1u, sent().size());
  EXPECT_FALSE(sent()[0].prompt);
  EXPECT_EQ(proto::WorktreeRequest{}, sent()[0].worktree);
}

TEST_F(StartAgent, AComparisonStartsEachAgentsCopiesInOneGroup) {
  creates(4);
  cmd::NewArgs args = task({"tighten", "the", "parser"});
  // Empty pieces are dropped and spaces trimmed, which leaves claude and codex. With two copies
  // each that makes four sessions, created agent by agent.
  args.agent = ",claude,, codex ,";
  args.copies = 2;
  args.worktree = "feature/x";
  args.agent_args = {"--model", "opus"};
  auto [error, out] = run(args);
  EXPECT_EQ("", error);
  EXPECT_EQ(std::string(kIds[0]) + "\n" + kIds[1] + "\n" + kIds[2] + "\n" + kIds[3] + "\n", out);
  std::vector<CreateRequest> r = sent();
  ASSERT_EQ(4u, r.size());
  const AgentKind kinds[] = {AgentKind::Claude, AgentKind::Claude, AgentKind::Codex, AgentKind::Codex};
  // In a comparison of different agents the name is the task and the agent; the two copies of one
  // agent share it and get no number.
  const char* names[] = {"tighten the parser · Claude Code", "tighten the parser · Claude Code",
                         "tighten the parser · Codex", "tighten the parser · Codex"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kinds[i], r[i].agent.kind);
    EXPECT_EQ(names[i], r[i].name);
    EXPECT_EQ((std::vector<std::string>{"--model", "opus"}), r[i].agent.args);
    EXPECT_EQ(proto::WorktreeRequest{}, r[i].worktree);  // the branch is ignored
    ASSERT_TRUE(r[i].group);
    // Each request must carry the id of the first one's group, since that is what ties the four
    // together.
    EXPECT_EQ(r[0].group, r[i].group);
    EXPECT_EQ(32u, r[i].group->id.size());
  }
}

TEST_F(StartAgent, CopiesOfOneAgentAreNumbered) {
  creates(3);
  cmd::NewArgs args = task({"tighten", "the", "parser"});
  // With a single agent its name would not tell the copies apart, so they are numbered from 1,
  // here behind the given name instead of the task.
  args.copies = 3;
  args.name = "p";
  EXPECT_EQ("", run(args).first);
  std::vector<CreateRequest> r = sent();
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("p · #1", r[0].name);
  EXPECT_EQ("p · #3", r[2].name);
}

TEST_F(StartAgent, RefusesWhatItCanBeforeCreatingAnything) {
  struct Case {
    const char* name;
    std::function<void(cmd::NewArgs&)> set;
    std::string error;
  };
  // Each case starts from default arguments and changes only what leads to its refusal. Names are
  // trimmed before the lookup, so "claude, Foo " complains about "Foo". One unknown name refuses
  // the whole comparison, although claude is valid. "cmd:foo" does count as an agent and fails
  // only as a reviewer, hence a different sentence from "nobody".
  const Case cases[] = {
      {"only commas", [](cmd::NewArgs& a) { a.agent = ","; }, "no agent given"},
      {"unknown agent", [](cmd::NewArgs& a) { a.agent = "claude, Foo "; }, "unknown agent: Foo"},
      {"attach to copies", [](cmd::NewArgs& a) { a.copies = 2; a.attach = true; },
       "--attach connects to a single agent; for a comparison use `voro attach` afterwards"},
      {"comparison of blanks", [](cmd::NewArgs& a) { a.agent = "claude,codex"; a.prompt = {"  "}; },
       "a comparison needs a task"},
      {"reviewer not an agent", [](cmd::NewArgs& a) { a.review_with = "nobody"; }, "unknown agent: nobody"},
      {"reviewer that cannot review", [](cmd::NewArgs& a) { a.review_with = "cmd:foo"; },
       "only Claude Code and Codex can review for now"},
      {"orchestrator without a routine", [](cmd::NewArgs& a) { a.orchestrator = true; },
       "--orchestrator applies to a routine: use it with --at, --daily or --every"},
      {"a routine of copies", [](cmd::NewArgs& a) { a.copies = 2; a.prompt = {"x"}; a.daily = "09:00"; },
       "a routine starts one agent at a time"},
      {"a missing folder", [](cmd::NewArgs& a) { a.cwd = "/no/such/folder"; },
       "invalid directory: /no/such/folder: No such file or directory"},
      {"a parent that is not there", [](cmd::NewArgs& a) { a.parent = "nope"; }, "no session matches \"nope\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmd::NewArgs args;
    c.set(args);
    EXPECT_EQ(c.error, run(args).first);
  }
  // Checked once after all cases, so a request sent by any of them fails the test.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(std::size(cases), daemon.greeted());  // every refusal came after connecting
}

TEST_F(StartAgent, ARefusedSecondSessionEndsWithTheDaemonsSentence) {
  creates(1);
  // Queued behind the one success, so it answers the second copy.
  daemon.on<ClientMsg::CreateSession>({ServerMsg::Error{"No room for another agent."}});
  cmd::NewArgs args = task({"x"});
  args.copies = 2;
  auto [error, out] = run(args);
  EXPECT_EQ("No room for another agent.", error);
  // Nothing is printed, not even the id of the first session, which the daemon had already
  // created; both requests did reach it.
  EXPECT_EQ("", out);
  EXPECT_EQ(2u, sent().size());
}

TEST_F(StartAgent, OnAnotherMachineFoldersTravelAsTyped) {
  creates(2);
  // Names the fake daemon's own socket, so the command still talks to it while VORO_MACHINE says
  // that it works for another machine.
  test_support::ScopedEnv socket("VORO_SOCKET", daemon.socket().string());
  test_support::ScopedEnv machine("VORO_MACHINE", "vps");
  cmd::NewArgs args;
  EXPECT_EQ("", run(args).first);
  args.cwd = "src/../app";
  EXPECT_EQ("", run(args).first);
  ASSERT_EQ(2u, sent().size());
  // With a machine set, no folder means "~" instead of the current one, and a typed path is
  // neither resolved nor looked up here: "src/../app" keeps its dots.
  EXPECT_EQ("~", sent()[0].cwd);
  EXPECT_EQ("src/../app", sent()[1].cwd);
}

TEST_F(StartAgent, TheParentIsTheSessionTheCommandRunsIn) {
  creates(1);
  // The upper-case id is parsed before it is sent, so it equals the lower-case one below.
  test_support::ScopedEnv inside("VORO_SESSION_ID", "AAAAAAAA-0000-4000-8000-000000000009");
  EXPECT_EQ("", run(cmd::NewArgs{}).first);
  ASSERT_EQ(1u, sent().size());
  EXPECT_EQ(proto::SessionId::parse("aaaaaaaa-0000-4000-8000-000000000009"), sent()[0].parent);
}

TEST_F(StartAgent, WaitFollowsTheFirstTurn) {
  creates(1);
  proto::SessionInfo s = test_support::session_record(kIds[0], "x", Status::Starting);
  proto::SessionInfo working = s, idle = s;
  working.status = Status::Working;
  idle.status = Status::Idle;
  idle.last_message = "All tests pass.";
  // One list request is answered by three messages: the list with the session still starting, then
  // the two changes. The command has to read on past Starting and Working and stop at Idle.
  daemon.on<ClientMsg::ListSessions>(
      {ServerMsg::Sessions{{s}}, ServerMsg::Changed{working}, ServerMsg::Changed{idle}});
  cmd::NewArgs args = task({"x"});
  args.wait = true;
  auto [error, out] = run(args);
  EXPECT_EQ("", error);
  // With wait set, the output is the first eight digits of the id, the label "Waiting" for Idle
  // and the last message, not the full id.
  EXPECT_EQ("10000000 Waiting\nAll tests pass.\n", out);
}

TEST_F(StartAgent, GroupIdsAreFreshAndPlain) {
  std::string a = cli::new_group_id(), b = cli::new_group_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(32u, a.size());
  // No character outside lower-case hex, so the id has no hyphens either.
  EXPECT_EQ(std::string::npos, a.find_first_not_of("0123456789abcdef"));
}

// A list that the daemon sends for another change (a pass of the queue, a
// routine check) can reach the command before the one with its addition:
// the command answers from the list that holds what it added.
TEST_F(StartAgent, QueueAndRoutineAnswerFromTheListThatHoldsTheAddition) {
  const std::uint64_t now = times::now_ms();
  // Builds a task with the current folder, which is also the folder the command sends when none is
  // given.
  auto queued = [&](const std::string& id, const std::string& prompt) {
    proto::QueuedTask t;
    t.id = id;
    t.request.cwd = std::filesystem::current_path();
    t.request.prompt = prompt;
    t.created_at = now;
    return t;
  };
  const proto::QueuedTask earlier = queued("0000000a", "earlier");
  daemon.on<ClientMsg::ListTasks>({ServerMsg::Tasks{{earlier}}});
  // A single request gets two lists, and the first lacks the addition. A command that answered
  // from it would print 1 waiting instead of 2.
  daemon.on<ClientMsg::QueueTask>({ServerMsg::Tasks{{earlier}}, ServerMsg::Tasks{{earlier, queued("0000000b", "x")}}});

  proto::CreateRequest request;
  request.cwd = std::filesystem::current_path();
  request.prompt = "nightly";
  // The time is in minutes after midnight: 600 is 10:00, and the 540 used below is 09:00.
  proto::Schedule old = schedule::make(request, proto::When::Daily{600}, proto::ScheduleTarget::Agent, false, now);
  old.id = "0000000c";
  request.prompt = "x";
  // Made with the prompt, folder and time of day that the command will ask for, so it can be
  // recognised as the addition. Its timestamp lies one millisecond before that of `old`, so it
  // does not stand out as the later of the two.
  proto::Schedule made = schedule::make(request, proto::When::Daily{540}, proto::ScheduleTarget::Agent, false, now - 1);
  made.id = "0000000d";
  daemon.on<ClientMsg::ListRoutines>({ServerMsg::Schedules{{old}}});
  // As with the queue, the first list holds only the old routine; answering from it could not give
  // the id 0000000d.
  daemon.on<ClientMsg::AddRoutine>({ServerMsg::Schedules{{old}}, ServerMsg::Schedules{{old, made}}});

  struct Case {
    const char* name;
    std::function<void(cmd::NewArgs&)> set;
    std::string printed;  // how the output starts
  };
  const Case cases[] = {
      {"queue", [](cmd::NewArgs& a) { a.queue = true; }, "Added to the task queue (2 waiting)."},
      {"routine", [](cmd::NewArgs& a) { a.daily = "09:00"; }, "Routine 0000000d created: every day at 09:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmd::NewArgs args = task({"x"});
    args.agent = "shell";
    c.set(args);
    auto [error, out] = run(args);
    EXPECT_EQ("", error);
    // rfind from position 0 can match only at the start, so this is a prefix check and the rest of
    // the output is left open.
    EXPECT_EQ(0u, out.rfind(c.printed, 0)) << out;
  }
}

}  // namespace
