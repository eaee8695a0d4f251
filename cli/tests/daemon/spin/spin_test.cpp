// The spin watch on a daemon state of its own: real trackers fed with chat
// items stamped minutes back, sessions that show what the watch decided, and
// one client that hears the broadcasts and notices.
#include "cli/daemon/spin/spin.h"

#include <poll.h>

#include <gtest/gtest.h>

#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/session_support.h"
#include "core/times.h"

namespace {

using proto::ServerMsg;
using session_test::Rig;

constexpr std::uint64_t kMinute = 60000;

const std::string kJestOutput =
    "> app@1.0.0 test\n> jest\n\nFAIL src/sum.test.js\n  \u25cf sum \u203a adds two numbers\n\n"
    "    expect(received).toBe(expected) // Object.is equality\n\n    Expected: 3\n    Received: 4\n\n"
    "Tests:       1 failed, 1 total\nnpm ERR! Test failed.  See above for more details.\n";

// Builds a finished Bash call as the chat reader would hand it over. The flag picks both the
// result's status and its output; failures share one text, so they count as the same error
// repeated.
chat::ChatItem npm_test(const std::string& id, std::uint64_t at, bool ok = false) {
  chat::ToolCall call;
  call.id = id;
  call.name = "Bash";
  call.view = chat::ToolView{chat::ToolView::Command{"npm test", std::nullopt}};
  call.result = chat::ToolResult{ok, ok ? "1 passed" : kJestOutput, std::nullopt, std::nullopt, std::nullopt};
  return chat::ChatItem{"tool:" + id, at, chat::ChatKind{chat::ChatKind::Tool{call}}};
}

// Three failures of `npm test`, `ago` minutes before now.
std::vector<chat::ChatItem> failures(std::initializer_list<std::uint64_t> ago) {
  // The clock is read once, so the gaps are exact: {6, 5, 4} gives t1, t2 and t3 at 6, 5 and 4
  // minutes before one instant. The ids start again at t1 on every call.
  const std::uint64_t now = times::now_ms();
  std::vector<chat::ChatItem> out;
  int n = 0;
  for (std::uint64_t m : ago) out.push_back(npm_test("t" + std::to_string(++n), now - m * kMinute));
  return out;
}

// A working Claude session registered in the rig's state, where the watch can look it up by id.
// The tests drive the watch through its free functions and read the outcome from the session and
// from what its client was sent.
struct Watched : Rig {
  Watched() : Rig(proto::AgentKind::Claude, proto::Status::Working) {
    vorod::insert_session(*state, session);
  }
  // The watch keeps its records outside the rig's state, as forget takes only an id. Without this,
  // a test's record would outlive its session.
  ~Watched() { vorod::spin::forget(id()); }

  proto::SessionId id() const { return session->id(); }
  // Reads what the session shows, not the watch's own record; the restart tests depend on the two
  // being separate.
  std::optional<intel::Spin> shown() const { return session->info().spin; }

  // Collects the activity entries of one kind in log order, so the tests can take back() as the
  // latest.
  template <class Kind>
  std::vector<Kind> logged() const {
    std::vector<Kind> out;
    for (const proto::ActivityEntry& e : session->activity()) {
      if (const auto* k = e.kind.get_if<Kind>()) out.push_back(*k);
    }
    return out;
  }

  // Reading uses up what the client received: after one warning has been read, the tests expect
  // the next call to return nothing unless another was sent.
  std::vector<ServerMsg::Notice> warnings() {
    std::vector<ServerMsg::Notice> out;
    for (const ServerMsg::Notice& n : sent_of<ServerMsg::Notice>()) {
      if (n.kind == proto::NoticeKind::Warning) out.push_back(n);
    }
    return out;
  }
};

TEST(SpinWatch, ThreeSameFailuresShowARetrySpinThatTheUserLetsGo) {
  Watched w;
  // The last argument tells live items (false) from a transcript being read again (true).
  vorod::spin::observe(*w.state, w.id(), failures({6, 5, 4}), false);
  ASSERT_TRUE(w.shown());
  const intel::Spin spin = *w.shown();
  EXPECT_EQ(intel::SpinRule::Retry, spin.rule);
  EXPECT_EQ(3u, spin.repeats);
  EXPECT_EQ("npm test", spin.what);
  // The prefix is 5 characters for "spin:", 36 for the session's UUID and 1 for the colon, 42 in
  // all. The hash part adds 16, which makes the 58 checked next.
  EXPECT_EQ("spin:" + w.id().text() + ":", spin.key.substr(0, 42));
  EXPECT_EQ(58u, spin.key.size());
  ASSERT_EQ(1u, w.logged<proto::ActivityKind::Spinning>().size());
  EXPECT_EQ(spin, w.logged<proto::ActivityKind::Spinning>()[0].spin);
  EXPECT_TRUE(vorod::spin::is_watched(w.session->info()));

  // Do is answered and changes nothing; Dismiss lets go.
  EXPECT_TRUE(vorod::spin::let_go(*w.state, spin.key, intel::SignalAct::Do));
  EXPECT_TRUE(w.shown());
  EXPECT_TRUE(vorod::spin::let_go(*w.state, spin.key, intel::SignalAct::Dismiss));
  EXPECT_FALSE(w.shown());
  const auto unstuck = w.logged<proto::ActivityKind::Unstuck>();
  ASSERT_EQ(1u, unstuck.size());
  EXPECT_EQ((proto::ActivityKind::Unstuck{spin.key, intel::SpinEnd::LetGo}), unstuck[0]);

  // Let go, it is not shown again while the agent keeps failing.
  vorod::spin::observe(*w.state, w.id(), {npm_test("t4", times::now_ms())}, false);
  // Neither a fourth failure nor the periodic pass may bring back a spin the user let go.
  vorod::spin::tick(*w.state);
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(1u, w.logged<proto::ActivityKind::Spinning>().size());
}

TEST(SpinWatch, LetGoLeavesOtherKeysToTheNextHandler) {
  Watched w;
  const std::string id = w.id().text();
  struct Case {
    std::string key;
    bool mine;
  };
  // No spin has been raised, so the answer depends on the key's form alone: the prefix must be
  // followed by a valid session id. False leaves the key for another handler.
  const Case cases[] = {
      {"double:a:b", false},
      {"spin:", false},
      {"spin:not-a-uuid:0123456789abcdef", false},
      {"spin:" + id, true},                          // no hash part: still a spin key
      {"spin:" + id + ":0123456789abcdef", true},   // a spin nobody knows: handled, nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.mine, vorod::spin::let_go(*w.state, c.key, intel::SignalAct::Dismiss));
  }
  // Claiming a key is not the same as ending a spin: the two handled cases must log nothing.
  EXPECT_TRUE(w.logged<proto::ActivityKind::Unstuck>().empty());
}

TEST(SpinWatch, ATurnEndEndsTheSpinAndASuccessHealsIt) {
  Watched w;
  vorod::spin::observe(*w.state, w.id(), failures({6, 5, 4}), false);
  ASSERT_TRUE(w.shown());
  const std::string key = w.shown()->key;
  // Only the tick is given the daemon state, so the test looks at the session after it. The same
  // pairing follows turn_started below.
  vorod::spin::turn_ended(w.id(), times::now_ms());
  vorod::spin::tick(*w.state);
  EXPECT_FALSE(w.shown());
  ASSERT_EQ(1u, w.logged<proto::ActivityKind::Unstuck>().size());
  EXPECT_EQ((proto::ActivityKind::Unstuck{key, intel::SpinEnd::TurnEnded}), w.logged<proto::ActivityKind::Unstuck>()[0]);

  // The next turn starts afresh, and a passing run heals its spin.
  vorod::spin::turn_started(w.id());
  vorod::spin::tick(*w.state);
  // These items carry the ids t1 to t3 again, which the ended turn already used. They raise a new
  // spin only because the new turn started with a clean record.
  vorod::spin::observe(*w.state, w.id(), failures({6, 5, 4}), false);
  ASSERT_TRUE(w.shown());
  // One passing run of the same command is enough, and observe clears the spin itself, with no
  // tick in between.
  vorod::spin::observe(*w.state, w.id(), {npm_test("ok", times::now_ms(), true)}, false);
  EXPECT_FALSE(w.shown());
  ASSERT_EQ(2u, w.logged<proto::ActivityKind::Unstuck>().size());
  EXPECT_EQ(intel::SpinEnd::Healed, w.logged<proto::ActivityKind::Unstuck>()[1].how);
}

TEST(SpinWatch, WarnsOnceAfterTenMinutesAndAnAdoptedSpinNeverAgain) {
  Watched w;
  w.session->lock()->info.name = "Builder";
  // The first failure is 11 minutes old, past the ten-minute mark for a warning. The list is kept
  // so that the later reread gets identical ids and times.
  const std::vector<chat::ChatItem> items = failures({11, 8, 4});
  vorod::spin::observe(*w.state, w.id(), items, false);
  ASSERT_TRUE(w.shown());
  vorod::spin::tick(*w.state);
  // The second tick finds the same overdue spin and must not warn again.
  vorod::spin::tick(*w.state);
  std::vector<ServerMsg::Notice> warned = w.warnings();
  ASSERT_EQ(1u, warned.size());
  EXPECT_EQ("Builder is spinning its wheels", warned[0].title);
  EXPECT_EQ("Ran npm test 3 times with the same error for 11 min.", warned[0].body);

  // A restart: the table is empty and the transcript is read again.
  const intel::Spin before = *w.shown();
  // Drops the watch's record while the session keeps its spin, which is the situation a new daemon
  // starts from.
  vorod::spin::forget(w.id());
  vorod::spin::observe(*w.state, w.id(), items, true);
  vorod::spin::tick(*w.state);
  // The reread takes over the spin unchanged. It is still older than ten minutes, yet it brings no
  // second warning and no second Spinning entry.
  EXPECT_EQ(before, w.shown());
  EXPECT_TRUE(w.warnings().empty());
  EXPECT_EQ(1u, w.logged<proto::ActivityKind::Spinning>().size());

  // Adopted, it counts on under the same key.
  vorod::spin::observe(*w.state, w.id(), {npm_test("t4", times::now_ms())}, false);
  // The live failure t4 adds to the three reread ones, giving 4 repeats under the old key.
  ASSERT_TRUE(w.shown());
  EXPECT_EQ(before.key, w.shown()->key);
  EXPECT_EQ(4u, w.shown()->repeats);
  vorod::spin::tick(*w.state);
  EXPECT_TRUE(w.warnings().empty());
}

TEST(SpinWatch, ASpinTheRereadTranscriptNoLongerHoldsIsHealed) {
  Watched w;
  // Placed straight into the session, so the watch has no record of it, as after a restart.
  intel::Spin stale;
  stale.key = "spin:" + w.id().text() + ":00000000000000aa";
  stale.what = "cargo test";
  w.session->lock()->info.spin = stale;
  // The reread brings no failures to support the shown spin, so it is ended as Healed instead of
  // staying on the session for good.
  vorod::spin::observe(*w.state, w.id(), {}, true);
  EXPECT_FALSE(w.shown());
  ASSERT_EQ(1u, w.logged<proto::ActivityKind::Unstuck>().size());
  EXPECT_EQ(intel::SpinEnd::Healed, w.logged<proto::ActivityKind::Unstuck>()[0].how);
}

TEST(SpinWatch, TheUsersLetGoOfThisTurnSurvivesARestart) {
  Watched w;
  const std::vector<chat::ChatItem> items = failures({6, 5, 4});
  vorod::spin::observe(*w.state, w.id(), items, false);
  ASSERT_TRUE(w.shown());
  // Later lets go just as Dismiss does; only Do leaves the spin shown.
  ASSERT_TRUE(vorod::spin::let_go(*w.state, w.shown()->key, intel::SignalAct::Later));
  vorod::spin::forget(w.id());
  // The same three failures raised a spin before, and the watch's record of the let-go has just
  // been dropped. The choice must still hold, or every restart would bring the spin back.
  vorod::spin::observe(*w.state, w.id(), items, true);
  vorod::spin::tick(*w.state);
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(1u, w.logged<proto::ActivityKind::Spinning>().size());
}

TEST(SpinWatch, CheckSpinsShowAtOnceCountSilentlyOnceLetGoAndStopAtTheNextTurn) {
  Watched w;
  w.session->lock()->info.name = "Builder";
  // Two minutes is well short of the ten that a transcript spin needs before it warns. A check
  // spin is shown and warned about within the call, without a tick.
  const std::uint64_t since = times::now_ms() - 2 * kMinute;
  vorod::spin::check_failed(*w.state, w.id(), "sig", "src/a.rs:3: error", 3, since);
  ASSERT_TRUE(w.shown());
  const intel::Spin spin = *w.shown();
  EXPECT_EQ(intel::SpinRule::Check, spin.rule);
  EXPECT_EQ(".voro/check", spin.what);
  std::vector<ServerMsg::Notice> warned = w.warnings();
  ASSERT_EQ(1u, warned.size());
  EXPECT_EQ("The check failed 3 times in a row with the same error, even after 3 fix requests.", warned[0].body);

  // The same signature updates the shown spin to 4 repeats. The warning was already sent, so the
  // count rises quietly.
  vorod::spin::check_failed(*w.state, w.id(), "sig", "src/a.rs:3: error", 4, since);
  EXPECT_EQ(4u, w.shown()->repeats);
  EXPECT_TRUE(w.warnings().empty());

  ASSERT_TRUE(vorod::spin::let_go(*w.state, spin.key, intel::SignalAct::Dismiss));
  EXPECT_FALSE(w.shown());
  // The let-go belongs to the signature: a fifth failure with "sig" stays hidden, while "other"
  // below gets a key of its own and is shown.
  vorod::spin::check_failed(*w.state, w.id(), "sig", "src/a.rs:3: error", 5, since);
  EXPECT_FALSE(w.shown());

  // Another error raises a new one, which the next turn's start stops.
  vorod::spin::check_failed(*w.state, w.id(), "other", "src/b.rs:9: error", 3, since);
  ASSERT_TRUE(w.shown());
  const std::string other = w.shown()->key;
  EXPECT_NE(spin.key, other);
  // A check spin ends when the next turn starts, and its end is logged as Stopped, not TurnEnded.
  vorod::spin::turn_started(w.id());
  vorod::spin::tick(*w.state);
  EXPECT_FALSE(w.shown());
  const auto unstuck = w.logged<proto::ActivityKind::Unstuck>();
  ASSERT_FALSE(unstuck.empty());
  // The log also holds the LetGo of the first spin, so the test compares the last entry.
  EXPECT_EQ((proto::ActivityKind::Unstuck{other, intel::SpinEnd::Stopped}), unstuck.back());
}

TEST(SpinWatch, OnlyClaudeCodeAndCodexSessionsAreWatched) {
  struct Case {
    proto::AgentKind kind;
    proto::Status status;
    bool watched;
  };
  const Case cases[] = {
      {proto::AgentKind::Claude, proto::Status::Working, true},
      {proto::AgentKind::Codex, proto::Status::Working, true},
      {proto::AgentKind::Claude, proto::Status::Idle, false},
      {proto::AgentKind::Shell, proto::Status::Working, false},
      {proto::AgentKind::Amp, proto::Status::Working, false},
      {proto::AgentKind::Claude, proto::Status::Exited, false},
  };
  for (const Case& c : cases) {
    proto::SessionInfo info;
    // A fresh id has no record in the watch, so only the agent kind and the status decide here. A
    // session that already has a record stays watched while Idle, as the next test shows.
    info.id = proto::SessionId::random();
    info.agent.kind = c.kind;
    info.status = c.status;
    EXPECT_EQ(c.watched, vorod::spin::is_watched(info)) << static_cast<int>(c.kind) << " " << static_cast<int>(c.status);
  }
}

TEST(SpinWatch, AnExitedSessionLosesItsWatchAndItsSpin) {
  Watched w;
  vorod::spin::observe(*w.state, w.id(), failures({6, 5, 4}), false);
  ASSERT_TRUE(w.shown());
  w.session->lock()->info.status = proto::Status::Idle;
  EXPECT_TRUE(vorod::spin::is_watched(w.session->info()));  // the watch still holds it
  w.session->lock()->info.status = proto::Status::Exited;
  // The tick finds the session exited, drops its record and ends the spin as TurnEnded, although
  // no turn_ended call came.
  vorod::spin::tick(*w.state);
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(intel::SpinEnd::TurnEnded, w.logged<proto::ActivityKind::Unstuck>().back().how);
  // Back to Idle, the status under which the session was still watched above. It is now unwatched,
  // which proves that the record is gone and that Exited was not merely masking it.
  w.session->lock()->info.status = proto::Status::Idle;
  EXPECT_FALSE(vorod::spin::is_watched(w.session->info()));
}

TEST(SpinNoticeBody, Table) {
  // A fixed time keeps the minute counts exact, whatever the clock says.
  const std::uint64_t now = 1'800'000'000'000;
  struct Case {
    intel::SpinRule rule;
    std::optional<std::string> command;
    std::uint64_t since;
    const char* want;
  };
  // Minutes are rounded down: 12 minutes and 5 ms give 12. A start later than now gives 0 rather
  // than wrapping round in unsigned arithmetic. For Retry, a command selects "Ran" and its absence
  // "Called", but the text quotes what, so "--silent" does not appear. Check leaves the duration
  // out.
  const Case cases[] = {
      {intel::SpinRule::Retry, "npm test --silent", now - 12 * kMinute - 5, "Ran npm test 3 times with the same error for 12 min."},
      {intel::SpinRule::Retry, std::nullopt, now - 10 * kMinute, "Called npm test 3 times with the same error for 10 min."},
      {intel::SpinRule::Fixes, std::nullopt, now + kMinute,
       "Ran npm test 3 times with the same error, even while changing the code, for 0 min."},
      {intel::SpinRule::Check, std::nullopt, now,
       "The check failed 3 times in a row with the same error, even after 3 fix requests."},
  };
  for (const Case& c : cases) {
    intel::Spin spin;
    spin.rule = c.rule;
    spin.command = c.command;
    spin.since = c.since;
    spin.what = "npm test";
    spin.repeats = 3;
    EXPECT_EQ(c.want, vorod::spin::notice_body(spin, now));
  }
}

// Episodes the watch counted as false alarms double the two waits, at most
// twice, and the step outlives the store.
TEST(SpinFalseAlarms, TheStepDoublesTheWaitsAndIsKept) {
  test_support::TempHome home;
  const std::filesystem::path file = home.path() / "signals.json";
  std::uint8_t step = 0;
  {
    signals::Store store(file);
    // Two of these five episodes are false alarms, and the step does not move. The next makes
    // three of six and raises it; first reports the raise and second the step.
    for (bool confirmed : {true, false, true, true, false}) EXPECT_FALSE(store.record_spin(confirmed).first);
    const auto raised = store.record_spin(false);  // the sixth, the third false alarm
    EXPECT_TRUE(raised.first);
    step = raised.second;
  }
  EXPECT_EQ(1, step);
  // Step 1 gives twice the base waits, so the base is 300000 ms for retries and 900000 ms for
  // fixes. The other settings are not scaled.
  const ::spin::SpinConfig once = vorod::spin::config_for(step);
  EXPECT_EQ(600000u, once.retry_wait);
  EXPECT_EQ(1800000u, once.fixes_wait);
  EXPECT_EQ(180000u, once.settle);
  EXPECT_EQ(180000u, once.moved_on);
  EXPECT_EQ(600000u, once.merge_window);
  EXPECT_EQ(600000u, once.quiet);
  EXPECT_EQ(3u, once.repeats);
  {
    signals::Store store(file);
    EXPECT_EQ(1, store.spin_step());
    // Twelve more false alarms move the step only from 1 to 2, where it stops.
    for (int i = 0; i < 12; ++i) step = store.record_spin(false).second;
  }
  EXPECT_EQ(2, step);
  EXPECT_EQ(2, signals::Store(file).spin_step());
  EXPECT_EQ(1200000u, vorod::spin::config_for(2).retry_wait);
  EXPECT_EQ(3600000u, vorod::spin::config_for(2).fixes_wait);
  // A step above 2 is treated as 2, so an oversized value cannot stretch the waits further.
  EXPECT_EQ(vorod::spin::config_for(2), vorod::spin::config_for(7));
}

}  // namespace
