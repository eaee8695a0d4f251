// Hook events applied to sessions in memory: status, permission requests,
// turn ends, failed turns and their retries, Codex's notifications, and
// events stored in the spool while no daemon answered.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/session/watch.h"
#include "cli/tests/daemon/session_support.h"
#include "core/audit/log.h"
#include "core/channel.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/times.h"
#include "tests/support/audit_chain.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using proto::AgentKind;
using proto::Status;

// Feeds hook events to sessions held in memory and checks what they leave behind: the session's
// info, its activity log and the messages sent to clients. An event goes through send as JSON
// text; info, logged and notes read the result back, and the last cases build on the same rig for
// the spool, status changes, notices and continuation after a failure or limit. Tests that set
// fields directly take the session's lock in a small scope, so that it is released before the next
// event or pass. Later assertions in a test often depend on the state its earlier events left.
struct Hooked : session_test::Rig {
  explicit Hooked(AgentKind kind = AgentKind::Claude, Status status = Status::Working) : Rig(kind, status) {}

  // The source defaults to Claude whatever kind the rig's session has, so the Codex tests must
  // name theirs. The event is dumped to text because receive takes the payload as a string, and
  // from_spool marks it as stored earlier instead of sent live.
  void send(const Json& event, AgentKind source = AgentKind::Claude, bool from_spool = false) {
    vorod::hooks::receive(*state, session, source, event.dump(), from_spool);
  }
  proto::SessionInfo info() { return session->info(); }

  // Picks the activity entries of one kind and returns copies of their payloads in log order, so a
  // test can count one kind without the other entries getting in the way.
  template <class K>
  std::vector<K> logged() {
    std::vector<K> out;
    for (const proto::ActivityEntry& e : session->activity()) {
      if (const K* k = e.kind.get_if<K>()) out.push_back(*k);
    }
    return out;
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& n : logged<proto::ActivityKind::Note>()) out.push_back(n.text);
    return out;
  }
};

// Without an id the key is left out altogether instead of being sent as null. A call is then
// recognised by its input alone, which most permission tests here rely on.
Json bash(const char* event, const char* command, const char* id = nullptr) {
  Json e{{"hook_event_name", event}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}};
  if (id) e["tool_use_id"] = id;
  return e;
}

Json stop_failure(const char* error) { return Json{{"hook_event_name", "StopFailure"}, {"error", error}}; }

// Follows one turn from Idle back to Idle. The prompt "  add b\nplease  " is kept in the info as
// its first line, trimmed: "add b". The two events around the shell call must count as one tool
// call, not two.
TEST(HookEvents, APromptToolAndStopMakeOneTurnWithItsMessage) {
  Hooked rig(AgentKind::Claude, Status::Idle);
  rig.send({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "  add b\nplease  "}});
  EXPECT_EQ(Status::Working, rig.info().status);
  EXPECT_EQ("add b", rig.info().prompt);
  rig.send(bash("PreToolUse", "ls -la"));
  rig.send(bash("PostToolUse", "ls -la"));
  EXPECT_EQ(1u, rig.info().tool_calls);
  rig.send({{"hook_event_name", "Stop"}, {"last_assistant_message", "  Added **b**.  "}});
  proto::SessionInfo info = rig.info();
  EXPECT_EQ(Status::Idle, info.status);
  EXPECT_EQ(1u, info.turns);
  EXPECT_TRUE(info.unread);
  // The same message is kept in two forms. The info and the notice get it trimmed and without
  // Markdown, "Added b.", while the log entry checked below is trimmed but keeps its asterisks.
  EXPECT_EQ("Added b.", info.last_message);
  auto tools = rig.logged<proto::ActivityKind::Tool>();
  ASSERT_EQ(1u, tools.size());
  EXPECT_EQ("Bash", tools[0].tool);
  EXPECT_EQ("ls -la", tools[0].detail);
  auto done = rig.logged<proto::ActivityKind::TurnDone>();
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ("Added **b**.", done[0].message);
  auto notices = rig.sent_of<proto::ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(proto::NoticeKind::Done, notices[0].kind);
  EXPECT_EQ("Added b.", notices[0].body);
}

// A Stop may carry no message. The earlier one must then survive in the info, but the notice must
// not repeat it as if it were new, so it falls back to a fixed sentence.
TEST(HookEvents, AStopWithoutMessageKeepsTheLastOneAndSaysTheTurnFinished) {
  Hooked rig;
  {
    auto core = rig.session->lock();
    core->info.last_message = "earlier";
  }
  rig.send({{"hook_event_name", "Stop"}});
  EXPECT_EQ("earlier", rig.info().last_message);
  auto notices = rig.sent_of<proto::ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ("Finished the turn", notices[0].body);
}

TEST(HookEvents, AnotherCallsPreToolUseLeavesTheWaitingPermissionWaiting) {
  Hooked rig;
  rig.send(bash("PermissionRequest", "npm run build"));
  ASSERT_EQ(Status::NeedsInput, rig.info().status);
  ASSERT_TRUE(rig.info().permission);
  (void)rig.sent();
  // The messages sent so far were read and dropped just above, so the check for Changed sees only
  // what this call causes. The call is counted and logged, yet status and permission stay as they
  // were.
  rig.send(bash("PreToolUse", "git status"));
  EXPECT_EQ(Status::NeedsInput, rig.info().status);
  EXPECT_TRUE(rig.info().permission);
  EXPECT_EQ(1u, rig.info().tool_calls);
  EXPECT_EQ(1u, rig.logged<proto::ActivityKind::Tool>().size());
  EXPECT_TRUE(rig.sent_of<proto::ServerMsg::Changed>().empty());
  // The call itself going ahead means the user allowed it at the agent's prompt.
  rig.send(bash("PostToolUse", "npm run build"));
  EXPECT_EQ(Status::Working, rig.info().status);
  EXPECT_FALSE(rig.info().permission);
  EXPECT_FALSE(rig.info().attention);
}

// The first half matches a request without an id by its input, the second shows that ids take
// precedence over equal input.
TEST(HookEvents, PendingCallsMatchByToolUseIdOrByEqualInputInAnyKeyOrder) {
  Hooked rig;
  Json asked{{"hook_event_name", "PermissionRequest"},
             {"tool_name", "Edit"},
             {"tool_input", {{"file_path", "/x"}, {"old_string", "a"}}}};
  rig.send(asked);
  // The JSON type used here keeps the order in which keys were inserted, so the two inputs differ
  // as text and only a comparison that ignores key order finds them equal.
  Json reordered{{"hook_event_name", "PostToolUse"},
                 {"tool_name", "Edit"},
                 {"tool_input", {{"old_string", "a"}, {"file_path", "/x"}}}};
  rig.send(reordered);
  EXPECT_EQ(Status::Working, rig.info().status);
  rig.send(bash("PermissionRequest", "make", "call-1"));
  // The input "make" is the same in both events, but call-2 is not call-1. Matching on the input
  // here would clear a question that nobody has answered.
  rig.send(bash("PostToolUse", "make", "call-2"));
  EXPECT_EQ(Status::NeedsInput, rig.info().status) << "another call with the same input";
}

TEST(HookEvents, ANewPermissionRequestReplacesThePendingOneUnanswered) {
  Hooked rig;
  rig.send(bash("PermissionRequest", "npm run build"));
  rig.send(bash("PermissionRequest", "rm -rf build"));
  // This is the call of the first request, which the second has replaced. The session now waits
  // for "rm -rf build", so the first call's end must not clear it.
  rig.send(bash("PostToolUse", "npm run build"));
  EXPECT_EQ(Status::NeedsInput, rig.info().status);
  // Replacing a request is not an answer to it, so no decision may be left on disk.
  EXPECT_FALSE(std::filesystem::exists(rig.home.path() / "permissions.json"));
}

TEST(HookEvents, BashCallsAreAuditedWithTheirResult) {
  Hooked rig;
  rig.send(bash("PostToolUse", "make test"));
  rig.send(bash("PostToolUseFailure", "make deploy"));
  // A Read call is sent as well to show that it leaves no audit event: three calls go in and two
  // events come out, both for Bash.
  rig.send({{"hook_event_name", "PostToolUse"}, {"tool_name", "Read"}, {"tool_input", {{"file_path", "/a"}}}});
  std::vector<audit::Event> events = test_support::audit_events(audit::dir());
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(audit::Kind::Command, events[0].kind);
  EXPECT_EQ("make test", events[0].what);
  EXPECT_EQ("ok", events[0].result.value_or(""));
  EXPECT_EQ("falhou", events[1].result.value_or(""));
}

// Both calls raise the count, but only the tracker's is logged from the hook. Its name
// mcp__tracker__create_issue is split into server and tool for display, and the title of its input
// becomes the detail.
TEST(HookEvents, ToolsOfTheGatewayRecordThemselves) {
  Hooked rig;
  rig.send({{"hook_event_name", "PreToolUse"}, {"tool_name", "mcp__voro__voro_show"}, {"tool_input", Json::object()}});
  rig.send({{"hook_event_name", "PreToolUse"},
            {"tool_name", "mcp__tracker__create_issue"},
            {"tool_input", {{"title", "Crash"}}}});
  EXPECT_EQ(2u, rig.info().tool_calls);
  auto tools = rig.logged<proto::ActivityKind::Tool>();
  ASSERT_EQ(1u, tools.size());
  EXPECT_EQ("tracker · create_issue", tools[0].tool);
  EXPECT_EQ("Crash", tools[0].detail);
}

TEST(HookEvents, SubagentsTakeTheirTitleAndTheOldestRunGoes) {
  Hooked rig;
  rig.send({{"hook_event_name", "PreToolUse"}, {"tool_name", "Task"}, {"tool_input", {{"description", "Scan"}}}});
  // Thirteen starts against a list that holds twelve: a0 to a11 fill it, and a12 pushes out a0,
  // the oldest, because no run has ended that could go instead.
  for (int i = 0; i < 13; ++i) {
    rig.send({{"hook_event_name", "SubagentStart"}, {"agent_id", "a" + std::to_string(i)}, {"agent_type", "x"}});
  }
  proto::SessionInfo info = rig.info();
  ASSERT_EQ(12u, info.subagent_runs.size());
  EXPECT_EQ("a1", info.subagent_runs.front().id) << "the first run went, none had ended";
  EXPECT_EQ(12u, info.subagents);
  rig.send({{"hook_event_name", "SubagentStop"}, {"agent_id", "a5"}, {"last_assistant_message", "Found **it**"}});
  // The list is full again when b arrives, but a5 has ended. It goes before the older a1, which
  // still runs. The running count drops to eleven with the stop and returns to twelve with b.
  rig.send({{"hook_event_name", "SubagentStart"}, {"agent_id", "b"}});
  info = rig.info();
  EXPECT_EQ(12u, info.subagents);
  EXPECT_EQ("a1", info.subagent_runs.front().id);
  EXPECT_TRUE(std::none_of(info.subagent_runs.begin(), info.subagent_runs.end(), [](const proto::SubagentRun& r) {
    return r.id == "a5";
  })) << "the ended run went first";
  // A new prompt begins a new turn, and the runs of the last one are cleared with it, including
  // those for which no stop was ever reported.
  rig.send({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "next"}});
  EXPECT_TRUE(rig.info().subagent_runs.empty());
}

TEST(HookEvents, APassingErrorIsRetriedOnScheduleThenTold) {
  Hooked rig;
  // Waits in milliseconds by attempt: 30 seconds, 2 minutes, 5 minutes. Attempt 2 reads waits[1],
  // so its note says "2m 00s (2 of 3)".
  const std::uint64_t waits[] = {30'000, 120'000, 300'000};
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    std::uint64_t before = times::now_ms();
    rig.send(stop_failure("Overloaded (529)"));
    auto core = rig.session->lock();
    EXPECT_EQ(attempt, core->retry.attempt);
    EXPECT_TRUE(core->retry.pending);
    // The clock is read before the event and again after it, so the due time is checked against a
    // window and not an exact value. For the first attempt it lies between before + 30000 and the
    // present time + 30000.
    EXPECT_GE(core->retry.due, before + waits[attempt - 1]);
    EXPECT_LE(core->retry.due, times::now_ms() + waits[attempt - 1]);
    // Puts the session back to work so that the next failure again ends a running turn. The guard
    // from above is released at the end of each round, before the next event is sent.
    core->set_status(Status::Working, times::now_ms());
  }
  EXPECT_EQ("Passing API error; Voro tries again in 30s (1 of 3)", rig.notes().at(0));
  EXPECT_EQ("Passing API error; Voro tries again in 2m 00s (2 of 3)", rig.notes().at(1));
  EXPECT_TRUE(rig.sent_of<proto::ServerMsg::Notice>().empty());
  // The fourth failure finds the three attempts used up. Only now is the user told, with the
  // error's own text, and no fourth note is written.
  rig.send(stop_failure("Overloaded (529)"));
  auto notices = rig.sent_of<proto::ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(proto::NoticeKind::Error, notices[0].kind);
  EXPECT_EQ("Overloaded (529)", notices[0].body);
  EXPECT_EQ(3u, rig.notes().size());
  // A normal turn end gives the next failures their three attempts again.
  rig.send({{"hook_event_name", "Stop"}});
  EXPECT_EQ(0u, rig.session->lock()->retry.attempt);
}

TEST(HookEvents, AUsageLimitPublishesLimitHitAndIsNotRetried) {
  // The handler passed to events::start shares ownership of the channel, so the channel stays
  // valid for as long as the handler is kept, even beyond the end of this test.
  auto seen = std::make_shared<Channel<automation::Trigger>>();
  ASSERT_TRUE(events::start([seen](automation::Event&& e) { seen->send(e.when); }));
  Hooked rig;
  rig.send(stop_failure("Monthly usage limit reached"));
  // The trigger is waited for, up to five seconds, instead of being read at once, since it need
  // not have arrived by the time send returns.
  EXPECT_EQ(automation::Trigger::LimitHit, seen->recv_for(std::chrono::seconds(5)));
  EXPECT_FALSE(rig.session->lock()->retry.pending);
  auto notices = rig.sent_of<proto::ServerMsg::Notice>();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(proto::NoticeKind::Error, notices[0].kind);
  EXPECT_EQ("Monthly usage limit reached", notices[0].body);
  // "context" forbids the retry before "timed out" allows it.
  rig.send(stop_failure("Request timed out: context window too long"));
  EXPECT_FALSE(rig.session->lock()->retry.pending);
  // A failure without any error text still has to tell the user something, so the notice has a
  // fixed body.
  rig.send({{"hook_event_name", "StopFailure"}});
  EXPECT_EQ("API failure", rig.sent_of<proto::ServerMsg::Notice>().back().body);
}

TEST(HookEvents, CodexTurnCompleteEndsTheTurnAndLogsItsPromptOnce) {
  Hooked rig(AgentKind::Codex);
  // The report lists two input messages. Only the last is taken as the turn's prompt, trimmed from
  // "  add b  " to "add b"; "first" must not be logged.
  Json done{{"type", "agent-turn-complete"},
            {"thread-id", "t-1"},
            {"input-messages", {"first", "  add b  "}},
            {"last-assistant-message", "Added b"}};
  rig.send(done, AgentKind::Codex);
  {
    auto core = rig.session->lock();
    // With the session working again, the second identical report ends a second turn. The count
    // rises to 2, while the prompt, being the same text as the one logged last, is not logged
    // again.
    core->set_status(Status::Working, times::now_ms());
  }
  rig.send(done, AgentKind::Codex);
  proto::SessionInfo info = rig.info();
  EXPECT_EQ(Status::Idle, info.status);
  EXPECT_EQ(2u, info.turns);
  EXPECT_EQ("t-1", info.agent_session);
  EXPECT_EQ("Added b", info.last_message);
  auto prompts = rig.logged<proto::ActivityKind::Prompt>();
  ASSERT_EQ(1u, prompts.size());
  EXPECT_EQ("add b", prompts[0].text);
}

// A Codex turn as Codex 0.177 reports it: its lifecycle hooks (session
// start, prompt, a shell call before and after, stop) on standard input, then
// its notify command's "agent-turn-complete" for the same turn.
std::vector<std::pair<std::string, Json>> codex_turn() {
  // A fixture that cannot be opened gives an empty list instead of an error here. The test that
  // steps through the turn asserts the number of events first, so its indexes stay in range.
  std::ifstream in(std::string(VORO_SOURCE_DIR) + "/cli/tests/daemon/hooks/fixtures/codex_turn.jsonl");
  std::vector<std::pair<std::string, Json>> out;
  for (std::string line; std::getline(in, line);) {
    Json record = Json::parse(line);
    out.emplace_back(record["via"].get<std::string>(), record["event"]);
  }
  return out;
}

TEST(HookEvents, CodexHooksFollowTheTurnAsItRunsAndItsNotifyEndsNoSecondTurn) {
  Hooked rig(AgentKind::Codex, Status::Starting);
  const auto events = codex_turn();
  ASSERT_EQ(6u, events.size());
  // Takes the event by its position in the fixture, so the calls below depend on the order of the
  // fixture's lines.
  auto send = [&](std::size_t i) { rig.send(events[i].second, AgentKind::Codex); };

  send(0);  // SessionStart
  EXPECT_EQ(Status::Idle, rig.info().status);
  EXPECT_EQ("01a28e62-7f04-7203-8b98-06f9e2a5b9aa", rig.info().agent_session);
  send(1);  // UserPromptSubmit: the prompt is logged when it is given
  EXPECT_EQ(Status::Working, rig.info().status);
  EXPECT_EQ("run it", rig.info().prompt);
  ASSERT_EQ(1u, rig.logged<proto::ActivityKind::Prompt>().size());
  send(2);  // PreToolUse
  EXPECT_EQ(1u, rig.info().tool_calls);
  auto tools = rig.logged<proto::ActivityKind::Tool>();
  ASSERT_EQ(1u, tools.size());
  EXPECT_EQ("Bash", tools[0].tool);
  EXPECT_EQ("echo hi", tools[0].detail);
  send(3);  // PostToolUse
  EXPECT_EQ(Status::Working, rig.info().status);
  send(4);  // Stop
  EXPECT_EQ(Status::Idle, rig.info().status);
  EXPECT_EQ(1u, rig.info().turns);
  EXPECT_EQ("done after shell", rig.info().last_message);
  send(5);  // the notify command's report of the same turn
  proto::SessionInfo info = rig.info();
  // The notify report comes when Stop has already made the session Idle. Every count must stay at
  // one: turn, tool call, prompt, end of turn and notice.
  EXPECT_EQ(1u, info.turns);
  EXPECT_EQ(1u, info.tool_calls);
  EXPECT_EQ(1u, rig.logged<proto::ActivityKind::Prompt>().size());
  EXPECT_EQ(1u, rig.logged<proto::ActivityKind::TurnDone>().size());
  EXPECT_EQ(1u, rig.sent_of<proto::ServerMsg::Notice>().size());
  // The turn went through Working, which posts its restore point.
  std::vector<Status> seen;
  for (const auto& [at, status] : rig.session->lock()->status_history) seen.push_back(status);
  EXPECT_EQ((std::vector<Status>{Status::Idle, Status::Working, Status::Idle}), seen);
}

TEST(HookEvents, ACodexTurnReportedOnlyByItsNotifyStillPostsItsRestorePoint) {
  // Codex without its hooks (an older one, or hooks it was not let run).
  Hooked rig(AgentKind::Codex, Status::Idle);
  // The fixture's last record is the notify report, used here alone as if no hook had come before
  // it.
  Json done = codex_turn().back().second;
  ASSERT_FALSE(vorod::checkpoint::turn_end_pending(rig.session->id()));
  // The session is Idle, so there was no change to Working that a turn's end could be read from.
  // The first report must still count a turn and leave a restore point pending; the second must
  // add nothing.
  rig.send(done, AgentKind::Codex);
  rig.send(done, AgentKind::Codex);  // a repeated report of the same turn
  EXPECT_TRUE(vorod::checkpoint::turn_end_pending(rig.session->id()));
  EXPECT_EQ(Status::Idle, rig.info().status);
  EXPECT_EQ(1u, rig.info().turns);
  // A stored hook event of Codex is applied like Claude's.
  rig.send({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "next"}, {"turn_id", "t-2"}}, AgentKind::Codex, true);
  EXPECT_EQ(Status::Working, rig.info().status);
  rig.send({{"hook_event_name", "Stop"}, {"turn_id", "t-2"}}, AgentKind::Codex, true);
  EXPECT_EQ(Status::Idle, rig.info().status);
  EXPECT_EQ(2u, rig.info().turns);
}

TEST(HookEvents, StoredEventsNeverHideAQuestionNorAnswerAnything) {
  Hooked rig(AgentKind::Claude, Status::NeedsInput);
  // A stored Stop may be older than the question now open, so it neither clears NeedsInput nor
  // counts a turn.
  rig.send({{"hook_event_name", "Stop"}}, AgentKind::Claude, true);
  EXPECT_EQ(Status::NeedsInput, rig.info().status);
  EXPECT_EQ(0u, rig.info().turns);
  {
    auto core = rig.session->lock();
    core->set_status(Status::Working, times::now_ms());
  }
  // A stored permission request has no hook left waiting for its answer, so it must not put a
  // working session into NeedsInput.
  rig.send(bash("PermissionRequest", "make"), AgentKind::Claude, true);
  EXPECT_EQ(Status::Working, rig.info().status);
  rig.send({{"hook_event_name", "Stop"}}, AgentKind::Claude, true);
  EXPECT_EQ(Status::Idle, rig.info().status);
  EXPECT_EQ(1u, rig.info().turns);
  EXPECT_FALSE(rig.session->lock()->pending_delivery) << "a stored turn end types no queued prompt";
}

// Spool lines as the hook command writes them.
std::string spooled(const proto::SessionId& id, std::optional<int> holder, const Json& payload) {
  // The payload is JSON text inside a JSON string, and the holder is an explicit null when there
  // is none. Dumping escapes line breaks within strings, so each record stays on a single line of
  // the spool.
  Json line{{"source", "Claude"},
            {"payload", payload.dump()},
            {"session", id.text()},
            {"holder", holder ? Json(*holder) : Json(nullptr)}};
  return line.dump() + "\n";
}

TEST(HookSpool, AppliesOnlyTheAgentsOwnRecordsInOrderThenRemovesTheFile) {
  Hooked rig(AgentKind::Claude, Status::Idle);
  {
    // The test process stands in for the agent; its parent for the holder.
    auto core = rig.session->lock();
    core->info.pid = static_cast<std::uint32_t>(::getpid());
  }
  // drain_spool is given only the state and finds sessions through this map, so the session must
  // be entered before the spool is drained.
  rig.state->sessions[rig.session->id()] = rig.session;
  const int holder = ::getppid();
  const proto::SessionId other = proto::SessionId::random();
  std::string text = spooled(rig.session->id(), holder, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "one"}});
  text += "not json\n\n";
  // The next three records are each wrong in one way: another holder, another session, no holder
  // at all. Each would count a tool call if it were applied, so tool_calls at 0 below shows that
  // all three were passed over.
  text += spooled(rig.session->id(), holder + 1, {{"hook_event_name", "PreToolUse"}, {"tool_name", "X"}});
  text += spooled(other, holder, {{"hook_event_name", "PreToolUse"}, {"tool_name", "Y"}});
  text += spooled(rig.session->id(), std::nullopt, {{"hook_event_name", "PreToolUse"}, {"tool_name", "Z"}});
  std::string stop = spooled(rig.session->id(), holder, {{"hook_event_name", "Stop"}});
  // The last line ends in "\r\n" instead of "\n", and its Stop must still be applied: without it
  // the session would stay Working with no turn counted.
  text += stop.substr(0, stop.size() - 1) + "\r\n";
  const std::filesystem::path path = paths::hooks_spool_path(rig.session->id().text());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;

  vorod::hooks::drain_spool(*rig.state);
  proto::SessionInfo info = rig.info();
  EXPECT_EQ(Status::Idle, info.status);
  EXPECT_EQ(1u, info.turns);
  EXPECT_EQ("one", info.prompt);
  EXPECT_EQ(0u, info.tool_calls);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A rig whose session the test process runs as its agent: the spool's
// records of the test's parent, the holder, are its own.
struct Spooling : Hooked {
  // The base class and then the path member are ready before this body runs, so the spool's
  // directory can be made here. The session needs both its pid and its entry in the map for its
  // records to be accepted.
  Spooling() : Hooked(AgentKind::Claude, Status::Idle) {
    session->lock()->info.pid = static_cast<std::uint32_t>(::getpid());
    state->sessions[session->id()] = session;
    std::filesystem::create_directories(path.parent_path());
  }
  // Opens the file for appending each time, so several stored events keep the order in which they
  // were written.
  void store(const Json& event) { std::ofstream(path, std::ios::app) << spooled(session->id(), ::getppid(), event); }

  // The event as a hook's connection brings it; `socket` is the daemon's end.
  void deliver(const Json& event, int socket) {
    vorod::RequestContext r{state, 1, {}, 2, vorod::FrameSender(events), socket};
    proto::ClientMsg msg = proto::ClientMsg::HookEvent{session->id(), AgentKind::Claude, event.dump()};
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run.
    ASSERT_TRUE(vorod::dispatch_hooks(r, msg));
  }

  const std::filesystem::path path = paths::hooks_spool_path(session->id().text());
};

// A hook that gave up waiting stored its event and left; its connection's
// thread, come late, must not apply the event again after the ones its agent
// sent next. What it stored is applied once, in its place.
TEST(HookIntake, AnEventWhoseHookLeftIsAppliedOnceFromWhatItStored) {
  // The order matters: the event is stored first, then the hook's end of the socket is closed, and
  // only then is the same event delivered. The daemon's end thus belongs to a peer that has
  // already left.
  Spooling rig;
  const Json prompt{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add b"}};
  rig.store(prompt);
  int ends[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  ::close(ends[1]);
  rig.deliver(prompt, ends[0]);
  ::close(ends[0]);
  EXPECT_EQ(Status::Working, rig.info().status);
  // Applying both the stored copy and the delivered one would log the prompt twice. The removed
  // file shows that the stored copy was the one used.
  EXPECT_EQ(1u, rig.logged<proto::ActivityKind::Prompt>().size());
  EXPECT_FALSE(std::filesystem::exists(rig.path));

  // A hook that still waits has its event applied.
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  // Both ends are still open during this delivery and nothing is stored, so the event can only
  // come from the message itself.
  rig.deliver(bash("PreToolUse", "touch b"), ends[0]);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(1u, rig.info().tool_calls);
  EXPECT_EQ(1u, rig.logged<proto::ActivityKind::Tool>().size());
}

// Whether this process holds a descriptor on `path` besides `own`.
bool opened_elsewhere(const std::filesystem::path& path, int own) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The test's own descriptor points at the same file and would otherwise make the answer true
    // at once.
    if (fd.path().filename() == std::to_string(own)) continue;
    // Descriptors may close during the walk; the error code turns that into an empty path, which
    // does not match, instead of an exception. The comparison is by prefix, so text that the
    // system adds after the path does no harm.
    if (std::filesystem::read_symlink(fd.path(), ec).string().rfind(path.string(), 0) == 0) return true;
  }
  return false;
}

// Two passes over one spool (the tick's and a live event's) meet at its
// lock: the one that waited finds the file taken by the other and applies
// nothing a second time.
TEST(HookSpool, APassThatWaitedForTheLockOfATakenFileAppliesNothing) {
  Spooling rig;
  rig.store({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}});
  const int held = ::open(rig.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, held);
  // A flock lock belongs to the open file, not to the process, so a second open of the same path
  // in another thread of this test has to wait for it.
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  std::thread pass([&] { vorod::hooks::replay_spool(*rig.state, rig.session); });
  // The file may be removed only once the pass has it open. Otherwise the pass would find no file
  // at all, and the case of a lock gained on a file already taken would not be reached.
  const bool waits =
      test_support::wait_until([&] { return opened_elsewhere(rig.path, held); }, std::chrono::seconds(30));
  // The other pass applied the file's lines and removed it under its lock.
  std::filesystem::remove(rig.path);
  ::close(held);
  // The thread is joined before the result of the wait is asserted: a failed ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the process.
  pass.join();
  ASSERT_TRUE(waits);
  EXPECT_EQ(0u, rig.info().tool_calls);
}

TEST(HookSpool, AnEndedSessionsSpoolIsRemovedUnread) {
  Hooked rig(AgentKind::Claude, Status::Exited);
  const std::filesystem::path path = paths::hooks_spool_path(rig.session->id().text());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << spooled(rig.session->id(), 1, {{"hook_event_name", "Stop"}});
  // The session is known to the daemon but has exited. Its file must go all the same, and the Stop
  // in it must not count a turn.
  rig.state->sessions[rig.session->id()] = rig.session;
  vorod::hooks::drain_spool(*rig.state);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(0u, rig.info().turns);
}

TEST(SessionStatus, WorkingNeedsInputWorkingIsOneTurn) {
  Hooked rig(AgentKind::Claude, Status::Idle);
  // The lock is held to the end of the test, so the checks read through core and not through
  // rig.info().
  auto core = rig.session->lock();
  core->set_status(Status::Working, 1000);
  EXPECT_EQ(1000u, core->turn_started_at);
  core->info.attention = "Allow?";
  core->set_status(Status::NeedsInput, 2000);
  EXPECT_EQ("Allow?", core->info.attention);
  core->set_status(Status::Working, 3000);
  // Waiting for the user interrupts a turn without ending it: going back to Working keeps the
  // start at 1000 and does not set it to 3000.
  EXPECT_EQ(1000u, core->turn_started_at);
  EXPECT_FALSE(core->info.attention) << "only NeedsInput keeps what it waits for";
  core->set_status(Status::NeedsInput, 4000);
  core->set_status(Status::Idle, 5000);
  EXPECT_FALSE(core->turn_started_at);
  // Only time spent in Working counts: 1000 to 2000 and 3000 to 4000 make 2000. The wait between
  // them and the one before Idle are left out.
  EXPECT_EQ(2000u, core->info.working_ms);
}

TEST(SessionStatus, OutputThatGoesOnAnswersNoPermissionAskedThroughTheHook) {
  // A program followed by its screen that asked through the hook, then
  // prints for long (a slow tool call's answer): the ask still waits. The
  // same output from an idle one is work.
  struct Case {
    bool asks;
    Status expected;
  };
  for (const Case c : {Case{true, Status::NeedsInput}, Case{false, Status::Working}}) {
    SCOPED_TRACE(c.asks);
    Hooked rig(AgentKind::Custom, Status::Idle);
    if (c.asks) rig.send(bash("PermissionRequest", "npm run build"));
    {
      auto core = rig.session->lock();
      ASSERT_EQ(c.asks, core->info.permission.has_value());
      // Makes the output look ten seconds old, and the line below puts the last input far in the
      // past, so what is printed next counts as continued output and not as an answer to typing.
      core->output_since = times::now_ms() - 10'000;
      core->last_input_at = 0;
    }
    (void)rig.session->feed(*rig.state, "still printing\r\n");
    EXPECT_EQ(c.expected, rig.info().status);
    EXPECT_EQ(c.asks, rig.info().permission.has_value());
  }
}

TEST(SessionStatus, AShellHasNoTurnsButKeepsItsTimeAndHistory) {
  Hooked rig(AgentKind::Shell, Status::Idle);
  auto core = rig.session->lock();
  core->set_status(Status::Working, 1000);
  EXPECT_FALSE(core->turn_started_at);
  core->set_status(Status::Idle, 1500);
  EXPECT_EQ(500u, core->info.working_ms);
  // Time and history are kept without a turn: 1000 to 1500 gives 500 of work, and the changes to
  // Working and to Idle make the two entries.
  EXPECT_EQ(2u, core->status_history.size());
}

TEST(SessionStatus, AnOpenQuestionKeepsTheSessionWaitingAndRemembersTheStatus) {
  Hooked rig(AgentKind::Claude, Status::Idle);
  auto core = rig.session->lock();
  core->open_question = vorod::OpenQuestion{"Which branch?", Status::Idle};
  core->status_before_ask = Status::Idle;
  // While the question is open a new status is not shown but put aside in returns_to, the status
  // to go back to later. The session itself reads NeedsInput, with the question as its attention
  // text.
  core->set_status(Status::Working, 1000);
  EXPECT_EQ(Status::NeedsInput, core->info.status);
  EXPECT_EQ("Which branch?", core->info.attention);
  EXPECT_EQ(Status::Working, core->open_question->returns_to);
  EXPECT_EQ(Status::Idle, core->status_before_ask) << "the question remembered it first";
  // Counted after the first change, so the comparison below shows that a status put aside during
  // the question adds nothing to the history.
  const std::size_t history = core->status_history.size();
  core->set_status(Status::Idle, 2000);
  EXPECT_EQ(Status::Idle, core->open_question->returns_to);
  EXPECT_EQ(history, core->status_history.size());
  // The end of the process is the exception: it shows at once, since an exited session can no
  // longer wait for an answer.
  core->set_status(Status::Exited, 3000);
  EXPECT_EQ(Status::Exited, core->info.status);
}

TEST(Notices, ReachEveryClientButHooksWhateverTheSetting) {
  Hooked rig;
  auto hook = std::make_shared<vorod::FrameQueue>();
  auto plain = std::make_shared<vorod::FrameQueue>();
  // Two clients join the rig's own, one marked as a hook and one ordinary. The hook's queue must
  // stay empty, while the others get the notice even though the settings file turns notifications
  // off.
  rig.state->clients[2] = vorod::ClientEntry{vorod::FrameSender(hook), true, vorod::kHookClient};
  rig.state->clients[3] = vorod::ClientEntry{vorod::FrameSender(plain), false, 1};
  std::ofstream(paths::settings_path()) << R"({"notifications": false})";
  vorod::notify_session(*rig.state, rig.session->id(), {proto::NoticeKind::Warning, "t", "b"});
  EXPECT_EQ(1u, rig.sent_of<proto::ServerMsg::Notice>().size());
  EXPECT_FALSE(hook->try_recv());
  EXPECT_TRUE(plain->try_recv());
}

TEST(Continuation, ADueRetryTypesContinueOnlyIntoAnIdleAgent) {
  Hooked rig(AgentKind::Claude, Status::Idle);
  rig.link();
  const std::uint64_t now = times::now_ms();
  {
    auto core = rig.session->lock();
    core->turn_tracking = vorod::kTurnsByHooks;
    core->retry = vorod::Retry{true, now, now - 10, 1};
    // Sets the field directly instead of through set_status, so that nothing but the status
    // differs when the watch pass looks at the due retry.
    core->info.status = Status::Working;
  }
  watch::session(*rig.state, *rig.session, now, false);
  EXPECT_FALSE(rig.session->lock()->retry.pending) << "dropped";
  // Dropping the retry for a busy agent does not reset the attempt count, so a later failure goes
  // on counting from there.
  EXPECT_EQ(1u, rig.session->lock()->retry.attempt);
  {
    auto core = rig.session->lock();
    core->retry = vorod::Retry{true, now, now - 10, 2};
    core->info.status = Status::Idle;
  }
  watch::session(*rig.state, *rig.session, now, false);
  // The second retry is due while the agent is Idle, so the word is really typed into its
  // terminal, and the note gives the attempt's number from the retry.
  EXPECT_NE(std::string::npos, rig.typed_until("continue").find("continue"));
  EXPECT_EQ("Trying again (2 of 3)", rig.notes().back());
}

TEST(Continuation, UsageLimitTextsSayWhenAndWhetherVoroCarriesOn) {
  // Fixes the present at 10:00 of today, so that the expected texts do not depend on the hour at
  // which the test runs. Times of day are given in minutes: 14 * 60 + 5 is 14:05.
  const std::uint64_t now = times::local_at(times::now_ms(), 0, 10 * 60);  // 10:00 today
  const std::uint64_t later = times::local_at(now, 0, 14 * 60 + 5);
  EXPECT_EQ("Usage limit until 14:05; Voro carries on by itself", watch::limit_text(later, now));
  const std::uint64_t tomorrow = times::local_at(now, 1, 9 * 60);
  EXPECT_EQ("Usage limit until " + times::full_date(tomorrow) + ", 09:00; Voro carries on by itself",
            watch::limit_text(tomorrow, now));
  // A limit 25 hours away gets no promise to carry on, whereas the one for 09:00 tomorrow, about
  // 23 hours away, does.
  const std::uint64_t far = now + 25 * 3'600'000ull;
  EXPECT_EQ(std::string::npos, watch::limit_text(far, now).find("carries on"));
}

TEST(Continuation, AUsageLimitIsReadOnceAndContinuedAMinuteAfterItLifts) {
  Hooked rig(AgentKind::Codex, Status::Idle);
  rig.link();
  const std::uint64_t now = times::now_ms();
  const std::uint64_t reset = now + 3'600'000;
  std::optional<std::string> shown;
  {
    auto core = rig.session->lock();
    EXPECT_TRUE(watch::note_usage_limit(*rig.state, *core, reset, now));
    // The same reset time seen again a second later is not news: the call returns false, so a
    // limit that stays on the screen is not noted twice.
    EXPECT_FALSE(watch::note_usage_limit(*rig.state, *core, reset, now + 1000));
    shown = core->info.last_message;
  }
  EXPECT_EQ(shown, rig.notes().back());
  // One millisecond before the slack has passed the continuation must still be pending; at exactly
  // reset + kLimitSlack it is typed.
  watch::session(*rig.state, *rig.session, reset + watch::kLimitSlack - 1, false);
  EXPECT_TRUE(rig.session->lock()->limit.pending);
  watch::session(*rig.state, *rig.session, reset + watch::kLimitSlack, false);
  EXPECT_NE(std::string::npos, rig.typed_until("continue").find("continue"));
  EXPECT_EQ("Limit lifted; Voro told it to continue", rig.notes().back());
  auto core = rig.session->lock();
  // The old limit text may still be on the screen after the session was continued. The same reset
  // time must not start another wait, or the agent would be told to continue again.
  EXPECT_FALSE(watch::note_usage_limit(*rig.state, *core, reset, reset + 70'000)) << "handled already";
  core.unlock();
}

// Claude Code's conversation id from any event when "SessionStart" was
// missed; saved with the session, it is how a later daemon finds the
// transcript. Only a UUID is taken, and a known id is never replaced.
TEST(HookEvents, AnyClaudeEventNamesAConversationThatWasNotKnown) {
  const std::string uuid = "5f0c2a8e-6b1d-4c3e-9a07-2d4f8e1b0c59";
  struct Case {
    const char* what;
    AgentKind kind;
    std::optional<std::string> known;
    std::string sent;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"unknown", AgentKind::Claude, std::nullopt, uuid, uuid},
      {"not a UUID", AgentKind::Claude, std::nullopt, "../../etc/x", std::nullopt},
      {"known", AgentKind::Claude, "0d6f1c2e-1111-4222-8333-444455556666", uuid,
       "0d6f1c2e-1111-4222-8333-444455556666"},
      {"a shell session", AgentKind::Shell, std::nullopt, uuid, std::nullopt},
  };
  // Each case runs with two different events and a fresh session for each, so an id taken from the
  // first event cannot make the second one pass.
  for (const Case& c : cases) {
    for (const char* event : {"UserPromptSubmit", "Stop"}) {
      Hooked rig(c.kind, Status::Working);
      rig.session->lock()->info.agent_session = c.known;
      rig.send({{"hook_event_name", event}, {"session_id", c.sent}, {"prompt", "go"}});
      EXPECT_EQ(c.kept, rig.info().agent_session) << c.what << ", " << event;
    }
  }
}

}  // namespace
