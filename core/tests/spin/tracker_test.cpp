// The spin tracker fed with chat items at explicit times.
#include "core/spin/tracker.h"

#include <gtest/gtest.h>

#include "core/spin/failure.h"

namespace {

using chat::ChatItem;
using chat::ChatKind;
using chat::ToolCall;
using chat::ToolResult;
using chat::ToolView;
using intel::SpinEnd;
using intel::SpinRule;
using spin::Announce;
using spin::End;
using spin::Phase;
using spin::SpinActions;
using spin::SpinTracker;
using spin::Update;

// Milliseconds in a minute, the unit of the times given to the tracker.
constexpr std::uint64_t kMin = 60000;
constexpr std::uint64_t kBase = 1'750'000'000'000;  // the first failure
// Part of each episode key, which reads "spin:", the session, ":" and a hash.
constexpr const char* kSession = "0b9d3c1e-5f2a-4c3b-9d8e-7a6f5e4d3c2b";
constexpr const char* kRefused = "Error: connect ECONNREFUSED 127.0.0.1:5432";

// Fractions work, so at(2.5) is kBase + 150000; what is left below a millisecond is cut off.
// `minutes` must not be negative, as a negative double has no defined conversion to an unsigned
// type.
std::uint64_t at(double minutes) { return kBase + static_cast<std::uint64_t>(minutes * kMin); }

// A braced list is evaluated from left to right, so `call.id` is read before `call` is moved from.
// Parentheses would not promise that order.
ChatItem tool(ToolCall call, std::uint64_t when) { return ChatItem{call.id, when, ChatKind::Tool{std::move(call)}}; }

// A call without a result: the command is still running.
ChatItem started(const std::string& id, const std::string& command, std::uint64_t when) {
  return tool(ToolCall{id, "Bash", ToolView::Command{command, std::nullopt}, std::nullopt}, when);
}

// A finished call. `ok` and `output` are set independently, so a test can pair a successful result
// with text that says the command went to the background.
ChatItem ran(const std::string& id, const std::string& command, bool ok, const std::string& output,
             std::uint64_t when) {
  return tool(ToolCall{id, "Bash", ToolView::Command{command, std::nullopt}, ToolResult{ok, output}}, when);
}

// A successful edit, which counts towards `edits` when it falls between two failures.
ChatItem edited(const std::string& id, std::uint64_t when) {
  return tool(ToolCall{id, "Edit", ToolView::Edit{"src/a.ts"}, ToolResult{true, "ok"}}, when);
}

// A tool call that neither repeats the failing command nor changes a file: a sign that the agent
// went on to something else.
ChatItem read(const std::string& id, std::uint64_t when) {
  return tool(ToolCall{id, "Read", ToolView::Read{"src/a.ts"}, ToolResult{true, "text"}}, when);
}

// The fingerprint is used unchecked, so pass only output that yields one.
std::string signature_of(const std::string& output) { return spin::failure_fingerprint(output)->signature; }

// `what` is the action as the tracker names it ("npm test"), not the full command line with its
// flags.
std::string key_of(const std::string& what, const std::string& output) {
  return spin::episode_key(kSession, what, signature_of(output));
}

// Each TEST_F gets a new fixture and so a new tracker. Tests that run several cases call `reset`
// between them, because the cases reuse the same times.
class Tracker : public ::testing::Test {
 protected:
  // Feeds `item` at its own time, as the chat reader does when it keeps up.
  SpinActions feed(const ChatItem& item) { return tracker.observe(item, item.at, false); }

  // "npm test" failing with the same error at each of `minutes`.
  void fail_at(std::initializer_list<double> minutes, const std::string& output = kRefused) {
    // Expects silence from every failure, so it suits only moments when no episode is open: a
    // failure of an open episode answers with an Update. Each failure takes a fresh id, since an
    // item delivered again is not counted.
    for (const double m : minutes) {
      EXPECT_EQ(SpinActions{}, feed(ran("f" + std::to_string(next_id++), "npm test", false, output, at(m))));
    }
  }

  // Announces the standard spin: three failures at 0, 1 and 2 minutes, a tick at 5.
  intel::Spin announce() {
    // At minute 5 the first failure is 5 minutes old and the third one 3 minutes old, which just
    // meets both waits.
    fail_at({0, 1, 2});
    SpinActions actions = tracker.tick(at(5), false);
    EXPECT_EQ(1u, actions.size());
    // The size check above does not stop the test, so an empty list or another kind of action must
    // not be read as an Announce. The caller then gets an empty spin and fails on its key.
    const auto* announced = actions.empty() ? nullptr : std::get_if<Announce>(&actions[0]);
    return announced ? announced->spin : intel::Spin{};
  }

  // The limits in these tests (3 failures, waits of 3, 5 and 15 minutes, a 10 minute window) are
  // those of a default SpinConfig, so changing a default moves the expected times.
  SpinTracker tracker{kSession, spin::SpinConfig{}};
  // Not set back by tracker.reset(), so ids stay unique through a whole test.
  int next_id = 0;
};

TEST(SpinKey, IsFnv1aOverWhatAndSignature) {
  // Zero-padded lower-case hex of FNV-1a 64 over the bytes.
  EXPECT_EQ("spin:s:af63c74c8601c8dd", spin::episode_key("s", "", ""));
  // This hash begins with a zero, so it also catches hex that is not padded to 16 digits.
  EXPECT_EQ("spin:" + std::string(kSession) + ":089bdc07b544e7b2", spin::episode_key(kSession, "a", ""));
}

TEST_F(Tracker, AnnouncesThreeSameFailuresAsRetry) {
  fail_at({0, 1, 2});
  EXPECT_EQ(SpinActions{}, tracker.tick(at(4.99), false)) << "the first failure is not 5 minutes old";
  const SpinActions actions = tracker.tick(at(5), false);
  // The spin dates from the first failure, kBase, and not from the tick that announced it. It
  // counts three repeats and no edits.
  const intel::Spin want{key_of("npm test", kRefused), SpinRule::Retry, kBase, "npm test", "npm test",
                         signature_of(kRefused), kRefused, 3, 0};
  EXPECT_EQ((SpinActions{Announce{want}}), actions);
  EXPECT_EQ(Phase::Open, tracker.phase);
  EXPECT_EQ(want.key, tracker.episode());
  EXPECT_EQ(SpinActions{}, tracker.tick(at(6), false)) << "one announcement per episode";
}

// With failures at 0, 1 and 4 the first is old enough at 5, but the third has to settle until 7.
// With the last failure at 2, minute 12 is already quiet. A failure at 11.5 comes 10.5 minutes
// after the one at 1, so counting starts again from one.
TEST_F(Tracker, WaitsForTheThresholds) {
  struct Case {
    const char* name;
    // An initializer_list only points at its array. The array lives as long as `cases` because the
    // list is initialized in place; a Case copied out of this function would be left dangling.
    std::initializer_list<double> failures;
    double tick;
    bool announced;
  };
  const Case cases[] = {
      {"two failures are not enough", {0, 1}, 6, false},
      {"settles 3 minutes after the third", {0, 1, 4}, 6.9, false},
      {"settled", {0, 1, 4}, 7, true},
      {"quiet for 10 minutes", {0, 1, 2}, 12, false},
      {"just under quiet", {0, 1, 2}, 11.99, true},
      {"a gap over the merge window starts over", {0, 1, 11.5}, 14.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.reset();
    fail_at(c.failures);
    EXPECT_EQ(c.announced, !tracker.tick(at(c.tick), false).empty());
  }
}

// The read at 2.5 is the only difference between the halves; the second shows that the timing
// alone would announce.
TEST_F(Tracker, OtherToolsAfterTheFailureMeanTheAgentMovedOn) {
  fail_at({0, 1, 2});
  feed(read("r", at(2.5)));
  EXPECT_EQ(SpinActions{}, tracker.tick(at(5.01), false));
  // Used no tool since: the same timing announces.
  tracker.reset();
  fail_at({0, 1, 2});
  EXPECT_EQ(1u, tracker.tick(at(5.01), false).size());
}

// The failures lie 6 minutes apart, inside the merge window, so they add up to three across the
// edit. At minute 15 the first is 15 minutes old and the last has settled for 3.
TEST_F(Tracker, EditsBetweenFailuresMakeItFixesAndWaitLonger) {
  fail_at({0, 6});
  feed(edited("e", at(9)));
  fail_at({12});
  EXPECT_EQ(SpinActions{}, tracker.tick(at(14.99), false)) << "a Fixes attempt waits 15 minutes";
  const SpinActions actions = tracker.tick(at(15), false);
  ASSERT_EQ(1u, actions.size());
  // std::get throws if the action is not an Announce, and the ASSERT above keeps the index in
  // range.
  const intel::Spin& spin = std::get<Announce>(actions[0]).spin;
  EXPECT_EQ(SpinRule::Fixes, spin.rule);
  EXPECT_EQ(1u, spin.edits);
  EXPECT_EQ(3u, spin.repeats);
}

// At minute 5 the three failures would be announced; the edit at 2.5 has not been tried yet, so
// the tracker waits for the next run.
TEST_F(Tracker, AnEditAfterTheLatestFailureHoldsARetryBack) {
  fail_at({0, 1, 2});
  feed(edited("e", at(2.5)));
  EXPECT_EQ(SpinActions{}, tracker.tick(at(5), false));
}

TEST_F(Tracker, HealsOnSuccessOnANewErrorAndWhenQuiet) {
  const std::string key = announce().key;
  // A new error for the same action: the old one is gone.
  const std::string other = "Error: Cannot find module 'x'";
  // The end is reported for the old key, and the new error begins an attempt of its own, so one
  // attempt remains. After a success none does.
  EXPECT_EQ((SpinActions{End{SpinEnd::Healed, 0, key}}), feed(ran("n", "npm test", false, other, at(6))));
  ASSERT_EQ(1u, tracker.attempts().size());
  EXPECT_EQ(signature_of(other), tracker.attempts()[0].signature);

  tracker.reset();
  announce();
  EXPECT_EQ((SpinActions{End{SpinEnd::Healed, 0, key}}), feed(ran("ok", "npm test", true, "all passed", at(6))));
  EXPECT_TRUE(tracker.attempts().empty());

  // Quiet: the agent did something else and the action has not failed for 10 minutes.
  tracker.reset();
  announce();
  feed(read("r", at(3)));
  EXPECT_EQ(SpinActions{}, tracker.tick(at(11.99), false));
  // The last failure was at 2, so quiet begins at 12. That is 7 minutes after the announcement,
  // too late for a false alarm, hence outcome 2 where the two ends at minute 6 gave 0.
  EXPECT_EQ((SpinActions{End{SpinEnd::Healed, 2, key}}), tracker.tick(at(12), false));
}

// "npm test --ci" is the same action as "npm test", so the count rises to 4 and the latest command
// is shown, while key, rule and start stay as announced.
TEST_F(Tracker, AFailureOfTheOpenEpisodeUpdatesIt) {
  const intel::Spin first = announce();
  const SpinActions actions = feed(ran("again", "npm test --ci", false, kRefused, at(6)));
  intel::Spin want = first;
  want.repeats = 4;
  want.command = "npm test --ci";
  EXPECT_EQ((SpinActions{Update{want}}), actions);
}

TEST_F(Tracker, AFourthFailureAfterElevenMinutesStartsOver) {
  fail_at({0, 1, 2, 13});
  ASSERT_EQ(1u, tracker.attempts().size());
  const spin::Attempt& a = tracker.attempts()[0];
  EXPECT_EQ(1u, a.count);
  EXPECT_EQ(at(13), a.first);
  EXPECT_FALSE(a.flagged);
  // The key depends on session, action and signature but not on time, so an attempt that starts
  // over has the same key as the one before.
  EXPECT_EQ(key_of("npm test", kRefused), spin::episode_key(kSession, a.what, a.signature));
}

// At 5.5 the three failures alone would be announced. Each item at 3 shows the command still at
// work: by a text, by a session handle without an exit code, or by a call without a result.
TEST_F(Tracker, TheSameActionRunningAgainHoldsTheAnnouncementBack) {
  const std::pair<const char*, ChatItem> cases[] = {
      {"background text", ran("b", "npm test", true, "  Command running in background with ID: b1", at(3))},
      {"session handle", ran("b", "npm test", true, R"({"session_id": 4, "output": ""})", at(3))},
      {"pending call", started("p", "npm test", at(3))},
  };
  for (const auto& [name, item] : cases) {
    SCOPED_TRACE(name);
    tracker.reset();
    fail_at({0, 1, 2});
    feed(item);
    EXPECT_EQ(SpinActions{}, tracker.tick(at(5.5), false));
  }
  // A handle with an exit code is a finished command: it failed again.
  tracker.reset();
  fail_at({0, 1, 2});
  feed(ran("x", "npm test", false, std::string(kRefused) + "\n{\"session_id\": 4, \"exit_code\": 1}", at(3)));
  EXPECT_EQ(4u, tracker.attempts()[0].count);
}

// The results are marked as failed, yet the command was refused, blocked or cancelled and so did
// not fail by itself. The last row also checks a translated text with spaces and a newline at its
// end.
TEST_F(Tracker, RefusedAndBlockedCallsAreNoFailures) {
  for (const char* output : {"The user doesn't want to proceed with this tool use.", "User rejected the command",
                             "Blocked by hook: no tests on main", "PreToolUse:Bash hook error: exit 2",
                             "Erro: comando cancelado (interrompido)  \n"}) {
    SCOPED_TRACE(output);
    tracker.reset();
    fail_at({0, 1, 2}, output);
    EXPECT_TRUE(tracker.attempts().empty());
  }
}

// A user message ends the episode as TurnEnded and an interruption notice as Stopped, both with
// outcome 1. The second announcement needs no reset, because the first end already forgot the
// attempts.
TEST_F(Tracker, UserMessagesAndInterruptionsEndTheTurnAndForget) {
  const std::string key = announce().key;
  EXPECT_EQ((SpinActions{End{SpinEnd::TurnEnded, 1, key}}),
            feed(ChatItem{"u", at(6), ChatKind::User{"try something else"}}));
  EXPECT_TRUE(tracker.attempts().empty());

  announce();
  EXPECT_EQ((SpinActions{End{SpinEnd::Stopped, 1, key}}),
            feed(ChatItem{"n", at(6), ChatKind::Notice{"Interrompido por você"}}));
  EXPECT_TRUE(tracker.attempts().empty());
  EXPECT_EQ(Phase::None, tracker.phase);
}

// The outcome is 0 for a spin healed soon, 2 for one healed later and 1 for one that did not heal.
// Without a let-go the time runs from the announcement at 5: healed at 10 gives 0, at 11 gives 2.
// After a let-go at 6 it runs from there and is longer: 15 gives 0, 17 gives 2.
TEST_F(Tracker, OutcomeTellsFalseAlarmsFromRealSpins) {
  struct Case {
    const char* name;
    std::optional<double> let_go;  // minutes after the announcement at 5
    SpinEnd end;
    double ended;
    std::uint8_t outcome;
  };
  const Case cases[] = {
      {"healed 4 minutes after", std::nullopt, SpinEnd::Healed, 9, 0},
      {"healed 5 minutes after", std::nullopt, SpinEnd::Healed, 10, 0},
      {"healed 6 minutes after", std::nullopt, SpinEnd::Healed, 11, 2},
      {"let go, healed 9 minutes later", 1, SpinEnd::Healed, 15, 0},
      {"let go, healed 11 minutes later", 1, SpinEnd::Healed, 17, 2},
      {"turn ended", std::nullopt, SpinEnd::TurnEnded, 30, 1},
      {"let go", 1, SpinEnd::LetGo, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.reset();
    const std::string key = announce().key;
    if (c.let_go) {
      // The state is set by hand, so the case depends on `end_episode` alone.
      tracker.phase = Phase::LetGo;
      tracker.let_go_at = at(5 + *c.let_go);
    }
    EXPECT_EQ((SpinActions{End{c.end, c.outcome, key}}), tracker.end_episode(c.end, at(c.ended)));
    EXPECT_EQ(SpinActions{}, tracker.end_episode(c.end, at(c.ended))) << "no episode is left to end";
  }
}

TEST_F(Tracker, ReplayFollowsTheItemsTimesAndSaysNothing) {
  const std::uint64_t now = at(7);
  // `now` is 7 for every item, so the times checked below, 0 and 2, can only come from the items
  // themselves.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SpinActions{}, tracker.observe(ran("f" + std::to_string(i), "npm test", false, kRefused, at(i)), now,
                                             true));
  }
  // By its times this attempt could be announced; the replay flag is what keeps the tick silent.
  EXPECT_EQ(SpinActions{}, tracker.tick(now, true));
  ASSERT_EQ(1u, tracker.attempts().size());
  EXPECT_EQ(at(0), tracker.attempts()[0].first);
  EXPECT_EQ(at(2), tracker.attempts()[0].seen);
  // The daemon reopens the spin the session still shows, without announcing it.
  const std::string key = key_of("npm test", kRefused);
  EXPECT_TRUE(tracker.adopt(key, now));
  EXPECT_EQ(Phase::Open, tracker.phase);
  // Adopting the open key again succeeds and changes nothing; a key that matches no attempt is
  // refused.
  EXPECT_TRUE(tracker.adopt(key, now));
  EXPECT_FALSE(tracker.adopt("spin:" + std::string(kSession) + ":0000000000000000", now));
  // Items delivered again are not counted twice.
  tracker.observe(ran("f2", "npm test", false, kRefused, at(2)), now, false);
  EXPECT_EQ(3u, tracker.attempts()[0].count);
}

// The stopped key stays silent through a new failure. `reset` empties `stopped`, after which
// failures at 10, 11 and 12 are announced at 15 under the usual waits.
TEST_F(Tracker, AStoppedKeyIsNotAnnouncedAgainUntilReset) {
  const std::string key = announce().key;
  EXPECT_EQ((SpinActions{End{SpinEnd::Stopped, 1, key}}), tracker.stop(at(6)));
  EXPECT_EQ(SpinActions{}, tracker.stop(at(6)));
  fail_at({7});
  EXPECT_EQ(SpinActions{}, tracker.tick(at(9), false));
  tracker.reset();
  EXPECT_TRUE(tracker.stopped.empty());
  fail_at({10, 11, 12});
  EXPECT_EQ(1u, tracker.tick(at(15), false).size());
}

// While idle, failures leave no attempt behind, so the tick has nothing to announce. A user
// message clears the flag.
TEST_F(Tracker, IdleIgnoresEverythingButTheUser) {
  tracker.idle = true;
  fail_at({0, 1, 2});
  EXPECT_TRUE(tracker.attempts().empty());
  EXPECT_EQ(SpinActions{}, tracker.tick(at(5), false));
  feed(ChatItem{"u", at(3), ChatKind::User{"go on"}});
  EXPECT_FALSE(tracker.idle);
  // An interruption still ends an episode that is open while idle.
  tracker.reset();
  const std::string key = announce().key;
  tracker.idle = true;
  EXPECT_EQ((SpinActions{End{SpinEnd::Stopped, 1, key}}),
            feed(ChatItem{"n", at(6), ChatKind::Notice{"Interrupted by you"}}));
}

// The error is the same throughout, but each command is an action of its own and so a separate
// attempt. The items are 0.6 seconds apart, so none grows old; the limit alone drops the oldest
// six, t0 to t5.
TEST_F(Tracker, KeepsAtMost64Attempts) {
  for (int i = 0; i < 70; ++i) {
    feed(ran("c" + std::to_string(i), "make t" + std::to_string(i), false, kRefused, at(0.01 * i)));
  }
  ASSERT_EQ(64u, tracker.attempts().size());
  EXPECT_EQ("make t6", tracker.attempts().front().what);
}

}  // namespace
