// The inbox and loop, the crew's event texts and the requests of the user and
// of a turn, on a daemon state of this process with stand-in sessions.
#include <gtest/gtest.h>

#include "cli/daemon/orchestrator/loop.h"
#include "cli/daemon/orchestrator/requests.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace orchestrator {
namespace {

namespace fs = std::filesystem;

// One project with its own daemon state in a temporary home. The Orchestrator's state is looked up
// by project path alone, outside the daemon object, so it has to be forgotten both before and
// after each test.
struct Rig {
  test_support::TempHome home;
  // Built from home, so it must stay declared after it.
  fs::path project = home.path() / "app";
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();

  Rig() { forget_all(); }
  ~Rig() { forget_all(); }

  proto::SessionId add_session(bool orchestrated, proto::Status status, std::optional<std::string> answer = {},
                               std::optional<std::string> attention = {}) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "worker";
    info.cwd = info.project = project;
    info.orchestrated = orchestrated;
    info.status = status;
    info.attention = std::move(attention);
    std::vector<proto::ActivityEntry> activity;
    // The answer is stored as the end of a turn in the activity log, which is where the event
    // texts read it from. Without an answer the log stays empty.
    if (answer) activity.push_back({1, proto::ActivityKind::TurnDone{answer}});
    vorod::insert_session(*daemon, std::make_shared<vorod::Session>(info, "", activity));
    return info.id;
  }
  std::string label(const proto::SessionId& id) { return "\"worker\" (" + id.short_id() + ")"; }
  proto::OrchestratorState state() { return state_of(project); }
};

// A waiting user makes a turn due at once, even at time 0, but a running turn holds back
// everything. Events wait a while so that several can share a turn: with events at 10000 and
// 20000, 24999 is too early and 25000 is due, 15000 after the first.
TEST(OrchestratorLoop, DueRule) {
  proto::OrchestratorState s;
  EXPECT_FALSE(due(s, 100000));
  s.user_waiting = true;
  EXPECT_TRUE(due(s, 0));
  s.thinking_since = 1;
  EXPECT_FALSE(due(s, 100000));
  proto::OrchestratorState events;
  push_event(events, "a", 10000);
  push_event(events, "b", 20000);
  EXPECT_FALSE(due(events, 24999));
  EXPECT_TRUE(due(events, 25000));
}

TEST(OrchestratorLoop, APassTakesTheInboxAndATurnThatCannotStartLeavesNoMark) {
  Rig rig;
  update(nullptr, rig.project, [](proto::OrchestratorState& s) {
    push_event(s, "a", 1000);
    // A recognisable old value: the turn must be handed this 7 as its previous time even though
    // the pass sets last_turn_at to 16000.
    s.last_turn_at = 7;
  });
  std::vector<TurnStart> started;
  // Returning true reports that the turn started, so the marks set by the pass stay. The event of
  // 1000 is 15000 old at this point and therefore due.
  pass(rig.daemon.get(), 16000, [&](const TurnStart& t) {
    started.push_back(t);
    return true;
  });
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ(7u, started[0].previous_turn_at);
  ASSERT_EQ(1u, started[0].events.size());
  EXPECT_TRUE(rig.state().inbox.empty());
  EXPECT_EQ(16000u, rig.state().thinking_since);
  EXPECT_EQ(16000u, rig.state().last_turn_at);

  // The turn of 16000 still counts as running, so the event is only queued.
  EXPECT_EQ(proto::RunOutcome(proto::RunOutcome::Queued{}), post_event(*rig.daemon, rig.project, "b", false));
  // Ends the turn by hand; no real one runs here to clear the mark.
  update(nullptr, rig.project, [](proto::OrchestratorState& s) { s.thinking_since.reset(); });
  // " b" matches the waiting "b" after trimming, and the last argument asks to skip such a repeat.
  // Without it the next call reports Started, yet the inbox still holds the text once.
  EXPECT_EQ(proto::RunOutcome(proto::RunOutcome::Skipped{}), post_event(*rig.daemon, rig.project, " b", true));
  EXPECT_EQ(proto::RunOutcome(proto::RunOutcome::Started{}), post_event(*rig.daemon, rig.project, "b", false));
  EXPECT_EQ(1u, rig.state().inbox.size());

  // A waiting user makes the project due at 17000 whatever the age of the event in the inbox.
  update(nullptr, rig.project, [](proto::OrchestratorState& s) { s.user_waiting = true; });
  // Returning false reports a failed start. The pass must take back thinking_since, since a mark
  // left behind would block each later turn, and record the error instead.
  pass(rig.daemon.get(), 17000, [](const TurnStart&) { return false; });
  EXPECT_FALSE(rig.state().thinking_since);
  EXPECT_TRUE(rig.state().last_error);
}

TEST(OrchestratorCrew, EventTexts) {
  Rig rig;
  // Only the first line of the answer reaches the event, without its Markdown marks: "Added b."
  const proto::SessionId done = rig.add_session(true, proto::Status::Idle, "## Added **b**.\nmore");
  const proto::SessionId silent = rig.add_session(true, proto::Status::Idle);
  // Has no attention text, which brings out the fallback "a question on screen".
  const proto::SessionId asking = rig.add_session(true, proto::Status::NeedsInput);
  // Not orchestrated, so its finished turn must produce no event.
  const proto::SessionId by_hand = rig.add_session(false, proto::Status::Idle, "hand");
  struct Case {
    proto::SessionId id;
    std::variant<proto::NoticeKind, std::string> what;
    // Empty when the event must leave the inbox untouched: exits, warnings, sessions started by
    // hand and ids the daemon doesn't know.
    std::optional<std::string> text;
  } cases[] = {
      {done, proto::NoticeKind::Done, rig.label(done) + " finished its turn. Added b."},
      {silent, proto::NoticeKind::Done, rig.label(silent) + " finished its turn. No text answer."},
      {asking, proto::NoticeKind::NeedsInput, rig.label(asking) + " stopped waiting for the user: a question on screen"},
      {asking, proto::NoticeKind::Error, rig.label(asking) + " hit an error and stopped."},
      {asking, proto::NoticeKind::CheckFailed, "The project check failed after the work of " + rig.label(asking) + "."},
      {asking, std::string("it loops"), "About " + rig.label(asking) + ": it loops"},
      {asking, proto::NoticeKind::Exited, std::nullopt},
      {asking, proto::NoticeKind::Warning, std::nullopt},
      {by_hand, proto::NoticeKind::Done, std::nullopt},
      {proto::SessionId::random(), proto::NoticeKind::Done, std::nullopt},
  };
  for (const Case& c : cases) {
    forget_all();
    // Forgetting clears only the memory. The saved file has to go too, or the previous case's
    // event would be loaded again.
    fs::remove(paths::orchestrator_path(rig.project));
    on_crew_event(*rig.daemon, CrewEvent{c.id, c.what});
    const proto::OrchestratorState s = rig.state();
    if (!c.text) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty inbox.
      EXPECT_TRUE(s.inbox.empty()) << s.inbox.front().text;
      continue;
    }
    ASSERT_EQ(1u, s.inbox.size()) << *c.text;
    EXPECT_EQ(*c.text, s.inbox[0].text);
  }
}

TEST(OrchestratorRequests, TheUsersMessage) {
  Rig rig;
  // The text is trimmed before the test for emptiness, so three spaces are refused and no message
  // is stored.
  EXPECT_EQ("The message is empty.", tell(*rig.daemon, rig.project, "   ").error().text());
  EXPECT_TRUE(rig.state().messages.empty());
  ASSERT_TRUE(tell(*rig.daemon, rig.project, " hello "));
  EXPECT_EQ("hello", rig.state().messages.at(0).text);
  EXPECT_TRUE(rig.state().user_waiting);
}

TEST(OrchestratorRequests, OnlyARunningTurnSpeaksAndPlans) {
  Rig rig;
  // Registers a running turn for the project. Its number is what say, set_plan and spawn_session
  // check, until end_turn_entry removes it.
  const std::uint64_t turn = add_turn_entry(rig.project, 0);
  const caller::Caller own = caller::Caller::orchestrator(turn);
  EXPECT_EQ("Only the Orchestrator's own turn does this.", say(*rig.daemon, caller::Caller::user(), "x").error().text());
  EXPECT_EQ("The reply is empty.", say(*rig.daemon, own, " \n").error().text());
  ASSERT_TRUE(say(*rig.daemon, own, "hi"));

  std::vector<proto::PlanStep> steps;
  // Blank titles are dropped before the list is cut: 45 steps lose the blank first one, and of the
  // 44 left the first 40 stay, "step 1" to "step 40". Cutting first would end the plan at "step
  // 39".
  for (int i = 0; i < 45; ++i) steps.push_back({i == 0 ? std::string("  ") : "step " + std::to_string(i), {}, {}});
  ASSERT_TRUE(set_plan(*rig.daemon, own, steps));
  ASSERT_EQ(kMaxPlanSteps, rig.state().plan.size());
  EXPECT_EQ("step 1", rig.state().plan.front().title);
  EXPECT_EQ("step 40", rig.state().plan.back().title);
  // A plan of blank steps is accepted and replaces the old one with an empty plan.
  ASSERT_TRUE(set_plan(*rig.daemon, own, {{" ", {}, {}}}));
  EXPECT_TRUE(rig.state().plan.empty());

  // From here the same caller is refused by all three requests, and the message list below shows
  // that "late" left no trace.
  end_turn_entry(turn);
  const std::string ended = "This turn of the Orchestrator has already ended.";
  EXPECT_EQ(ended, say(*rig.daemon, own, "late").error().text());
  EXPECT_EQ(ended, set_plan(*rig.daemon, own, steps).error().text());
  EXPECT_EQ(ended, spawn_session(rig.daemon, turn, {}).error().text());
  ASSERT_EQ(1u, rig.state().messages.size());
  EXPECT_EQ("hi", rig.state().messages[0].text);
}

TEST(OrchestratorRequests, TheSessionLimitCountsOnlyWorkingOrchestratedSessions) {
  Rig rig;
  // These four alone reach the limit. The idle one, the one waiting for input and the working one
  // started by hand must not count, or the refusal would name a higher number.
  for (int i = 0; i < 4; ++i) rig.add_session(true, proto::Status::Working);
  rig.add_session(true, proto::Status::Idle);
  rig.add_session(true, proto::Status::NeedsInput);
  rig.add_session(false, proto::Status::Working);
  const std::uint64_t turn = add_turn_entry(rig.project, 0);
  Result<vorod::SessionHandle> refused = spawn_session(rig.daemon, turn, {});
  // The turn is ended before the assertions, because a failed ASSERT leaves the test at once and
  // would keep the entry registered for later tests.
  end_turn_entry(turn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(limit_text(4), refused.error().text());
  EXPECT_TRUE(refused.error().text().starts_with("4 of your sessions are already working"));
}

}  // namespace
}  // namespace orchestrator
