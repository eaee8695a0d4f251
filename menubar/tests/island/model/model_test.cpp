// The island model's session events, question queue, banners, change
// detection and clock.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "menubar/island/model/island.h"
#include "menubar/tests/island/model/sessions.h"

namespace {

using namespace island_test;
using island::model::Island;
using island::model::Openness;
using island::model::Peek;
using island::model::View;
using proto::Status;

// English is pinned because several tests compare finished wording such as "2 arrived", "Allowed"
// and "Running make".
class IslandModel : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  void TearDown() override { i18n::clear_thread_override(); }
};

// The queue as session numbers, front first. The number given to id_of sits in the last byte of
// the 16-byte id, so reading that byte gets it back.
std::vector<std::uint8_t> queue_of(const Island& m) {
  std::vector<std::uint8_t> out;
  for (const auto& p : m.pending) out.push_back(p.id.bytes[15]);
  return out;
}

TEST_F(IslandModel, QuestionsQueueBySinceAndEqualTimesKeepTheirArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> events;  // session, status_since
    std::vector<std::uint8_t> queue;
  };
  // A question is placed behind those with an earlier or equal since. In the last row session 3,
  // at kNow - 10, goes behind session 1 with the same time and ahead of session 2 at kNow, giving
  // 1, 3, 2.
  const Case cases[] = {
      {"equal since: event order", {{2, kNow}, {1, kNow}, {3, kNow}}, {2, 1, 3}},
      {"an older question goes first", {{1, kNow}, {2, kNow - 5}}, {2, 1}},
      {"a newer one last", {{1, kNow - 5}, {2, kNow}}, {1, 2}},
      {"between two, after its equals", {{1, kNow - 10}, {2, kNow}, {3, kNow - 10}}, {1, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    // Every event is delivered at the same kNow, so the order can come only from since and from
    // the order of the calls.
    for (auto [n, since] : c.events) m.changed(asking(n, "Bash · ls", since), kNow);
    EXPECT_EQ(c.queue, queue_of(m));
  }
}

TEST_F(IslandModel, ASecondQuestionEventKeepsThePlaceAndTakesTheNewTextAndMatchingRequest) {
  Island m;
  m.changed(asking(1, "Bash · ls", kNow - 10), kNow);
  m.changed(asking(2, "Bash · pwd", kNow), kNow);
  // Its since of kNow + 50 is later than that of session 2, so queueing it afresh would move it to
  // the back. Staying first shows that the entry is updated in place and keeps its old since.
  auto again = asking(1, "Bash · rm -rf build", kNow + 50);
  again.permission = permission::Request{};
  again.permission->sentence = "Bash · rm -rf build";
  m.changed(again, kNow + 100);
  ASSERT_EQ((std::vector<std::uint8_t>{1, 2}), queue_of(m));
  EXPECT_EQ("Bash · rm -rf build", m.pending[0].text);
  EXPECT_EQ(kNow - 10, m.pending[0].since);
  ASSERT_TRUE(m.pending[0].request);

  // A record whose sentence is not the attention text is left out.
  auto stale = asking(1, "Bash · echo", kNow + 60);
  stale.permission = permission::Request{};
  stale.permission->sentence = "something older";
  m.changed(stale, kNow + 200);
  // The request matched by the previous event is not kept either: it belonged to the older text
  // and would describe a different command from the one shown.
  EXPECT_FALSE(m.pending[0].request);
}

TEST_F(IslandModel, OnlyANewQuestionOnAClosedUnmutedIslandAnnouncesItsCard) {
  struct Case {
    const char* name;
    bool full_list;
    std::uint64_t quiet_until;
    Openness openness;
    bool card;
  };
  // The card needs all three conditions: a single event, no quiet time running and a closed
  // island. Each later row breaks exactly one of them.
  const Case cases[] = {
      {"a Changed event", false, 0, Openness::Closed, true},
      {"a full Sessions list", true, 0, Openness::Closed, false},
      {"muted", false, kNow + 1, Openness::Closed, false},
      {"the list is open", false, 0, Openness::Pinned, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    // A quiet time ending one millisecond after the event is enough to mute it.
    m.quiet_until = c.quiet_until;
    m.openness = c.openness;
    if (c.full_list) m.replace({asking(1, "Bash · ls")}, kNow);
    else m.changed(asking(1, "Bash · ls"), kNow);
    // Muting or an open list holds back the announcement, not the question, which is queued in
    // every row.
    EXPECT_EQ(1u, m.pending.size());
    EXPECT_EQ(c.card ? std::optional<std::uint64_t>(kNow + 8000) : std::nullopt, m.card_until);
  }
}

TEST_F(IslandModel, ASessionLeavesTheQueueWhenItMovesOnOrGoes) {
  Island m;
  m.changed(asking(1, "Bash · ls"), kNow);
  m.changed(asking(2, "Bash · ls"), kNow);
  // Stands for a first allow of a risky command. It belongs to the question in front and must not
  // carry over to the next one, which would then be allowed without its own confirm step.
  m.confirm = true;
  // Moving on takes session 1 out of the queue but leaves it in the session list, which is why one
  // session remains after session 2 is removed.
  m.changed(session(1, Status::Working), kNow + 1);
  EXPECT_EQ((std::vector<std::uint8_t>{2}), queue_of(m));
  EXPECT_FALSE(m.confirm) << "the first question resolved";
  m.removed(id_of(2), kNow + 2);
  EXPECT_TRUE(m.pending.empty());
  EXPECT_EQ(1u, m.sessions.size());
  m.removed(id_of(9), kNow + 3);  // unknown: nothing
  EXPECT_EQ(1u, m.sessions.size());
}

// One session's turn ends: Working at `from`, Idle with unread output at `at`.
void finish(Island& m, std::uint8_t n, std::uint64_t from, std::uint64_t at, std::optional<std::string> last = {}) {
  // The turn's start travels as status_since, not as the event time, which is just before the end.
  // The length of the turn is therefore at - from.
  m.changed(session(n, Status::Working, proto::AgentKind::Claude, from), at - 1);
  auto idle = session(n, Status::Idle, proto::AgentKind::Claude, at);
  idle.unread = true;
  idle.last_message = std::move(last);
  m.changed(idle, at);
}

TEST_F(IslandModel, ArrivalsWithin2sShareOneBannerAndLaterOnesReplaceIt) {
  {
    SCOPED_TRACE("1.5 s apart");
    Island m;
    finish(m, 1, kNow - 60'000, kNow);
    finish(m, 2, kNow - 60'000, kNow + 1500);
    const auto* a = std::get_if<Peek::Arrived>(&m.peek->value);
    ASSERT_TRUE(a);
    EXPECT_EQ((std::vector{id_of(1), id_of(2)}), a->ids);
    // The shared banner keeps the first arrival's time even though the second came 1500 ms later,
    // and the ids stay in arrival order.
    EXPECT_EQ(kNow, a->first);
    EXPECT_EQ(kNow + 4500, a->until);
    EXPECT_EQ("2 arrived", m.view(kNow + 1500).get_if<View::Arrived>()->title);
  }
  {
    SCOPED_TRACE("2.5 s apart");
    Island m;
    finish(m, 1, kNow - 60'000, kNow);
    finish(m, 2, kNow - 120'000, kNow + 2500);
    // The replacement names session 2 alone and carries how long its turn took: from kNow - 120000
    // to kNow + 2500 is 122500 ms, which the title rounds down to 2 min.
    const auto* a = std::get_if<Peek::ArrivedAfter>(&m.peek->value);
    ASSERT_TRUE(a);
    EXPECT_EQ((std::vector{id_of(2)}), a->ids);
    EXPECT_EQ(122'500u, a->took);
    EXPECT_EQ("s2 arrived · 2 min", m.view(kNow + 2500).get_if<View::Arrived>()->title);
  }
  {
    SCOPED_TRACE("muted: joins the running banner, opens none");
    Island m;
    finish(m, 1, kNow - 60'000, kNow);
    // Quiet begins after the first banner is up. The next arrival falls within 2 s and joins it.
    m.quiet_until = kNow + 3'600'000;
    finish(m, 2, kNow - 60'000, kNow + 1000);
    EXPECT_EQ(2u, std::get<Peek::Arrived>(m.peek->value).ids.size());
    // With the banner gone there is nothing left to join, so the third arrival would need a new
    // banner, and quiet time forbids that.
    m.peek.reset();
    finish(m, 3, kNow - 60'000, kNow + 1200);
    EXPECT_FALSE(m.peek);
  }
}

TEST_F(IslandModel, ALastMessageEndingInAQuestionRaisesAskedNotArrived) {
  Island m;
  // The spaces and newline after the question mark are there on purpose: trailing white space does
  // not hide a question.
  finish(m, 1, kNow - 60'000, kNow, "Done. Shall I push it?  \n");
  const auto* a = std::get_if<Peek::Asked>(&m.peek->value);
  ASSERT_TRUE(a);
  EXPECT_EQ(kNow + 8000, a->until);
  auto v = m.view(kNow);
  ASSERT_TRUE(v.is<View::Asked>());
  EXPECT_EQ("s1 · app", v.get_if<View::Asked>()->title);

  // Read output, or a turn that did not end, raise nothing.
  Island quiet;
  quiet.changed(session(1, Status::Working), kNow);
  // The turn ends here, but unread is not set, so nothing is raised.
  quiet.changed(session(1, Status::Idle), kNow + 1);
  EXPECT_FALSE(quiet.peek);
}

TEST_F(IslandModel, OnlyACardsSubjectOrBodyStampsAChange) {
  Island m;
  m.changed(session(1, Status::Working), kNow);
  m.changed(session(2, Status::Working), kNow + 10);
  // changed_at is what the keyboard guard counts from, so a stamp for each event would keep
  // restarting the guard while other sessions are busy.
  EXPECT_EQ(kNow, m.changed_at) << "dots to dots is no change";

  m.changed(asking(3, "Bash · ls"), kNow + 20);  // the card comes up
  EXPECT_EQ(kNow + 20, m.changed_at);
  m.changed(asking(4, "Bash · pwd"), kNow + 30);  // queued behind: the same card
  EXPECT_EQ(kNow + 20, m.changed_at);
  // The session is the same but the command is not. The new stamp restarts the 700 ms guard, so a
  // press meant for "ls" does not allow "make".
  m.changed(asking(3, "Bash · make"), kNow + 40);  // its body changes
  EXPECT_EQ(kNow + 40, m.changed_at);
  // Session 3 leaves the queue and session 4 moves to the front. That is another subject, so its
  // card gets a stamp and a guard of its own.
  m.changed(session(3, Status::Working), kNow + 50);  // the next question shows
  EXPECT_EQ(kNow + 50, m.changed_at);
}

TEST_F(IslandModel, AnAnsweredCardStaysUntilItsTimeThenLetsTheNextQuestionShow) {
  Island m;
  m.changed(asking(1, "Bash · ls"), kNow);
  m.changed(asking(2, "Bash · pwd"), kNow);
  // Set directly as an allow of session 1 that was carried out and is to be shown until kNow +
  // 900.
  m.answered = island::model::Answered{id_of(1), kNow + 900, island::model::Answered::Outcome::Done, true};
  // This event would normally take session 1 out of the queue. The answered mark holds it there so
  // that the card can show its outcome.
  m.changed(session(1, Status::Working), kNow + 100);
  EXPECT_EQ(2u, m.pending.size()) << "the answered card stays queued until it expires";
  EXPECT_EQ("Allowed", m.view(kNow + 100).get_if<View::Card>()->outcome);

  // The end time itself counts as expired. This tick clears the answer, drops session 1 and gives
  // session 2 a full 8 seconds from now, not from when it was queued.
  m.tick(kNow + 900);
  EXPECT_FALSE(m.answered);
  EXPECT_EQ((std::vector<std::uint8_t>{2}), queue_of(m));
  EXPECT_EQ(kNow + 900 + 8000, m.card_until);

  // Sent with no reply, still asking: the question stays and shows again.
  m.answered = island::model::Answered{id_of(2), kNow + 5000, island::model::Answered::Outcome::Sent, false};
  m.tick(kNow + 5000);
  EXPECT_EQ((std::vector<std::uint8_t>{2}), queue_of(m));
}

TEST_F(IslandModel, FinishedVoiceIsSentOnceItsTimeComesAndEmptyVoiceIsDropped) {
  Island m;
  m.voice = island::model::Voice{"hello there", {island::model::VoiceTarget::Session{id_of(1)}}, kNow + 8000,
                                 island::model::Voice::Phase::Finishing};
  // One millisecond early sends nothing; the tick at the end time itself sends the text.
  EXPECT_TRUE(m.tick(kNow + 7999).empty());
  auto effects = m.tick(kNow + 8000);
  ASSERT_EQ(1u, effects.size());
  EXPECT_EQ((island::model::Effect{island::model::Effect::SendText{"hello there", id_of(1)}}), effects[0]);
  EXPECT_EQ(island::model::Voice::Phase::Sent, m.voice->phase);
  // A sent voice stays on view for 900 ms, so 8000 + 900 = 8900. The tick at that time removes it
  // without sending again.
  EXPECT_EQ(kNow + 8900, m.voice->until);
  EXPECT_TRUE(m.tick(kNow + 8900).empty());
  EXPECT_FALSE(m.voice);

  m.voice = island::model::Voice{"", {island::model::VoiceTarget::Session{id_of(1)}}, kNow + 10,
                                 island::model::Voice::Phase::Finishing};
  // With no text there is nothing to confirm, so the voice goes at once and skips the Sent phase.
  EXPECT_TRUE(m.tick(kNow + 10).empty());
  EXPECT_FALSE(m.voice);
}

TEST_F(IslandModel, TheIslandOpensOnHoverAfter160msAndClosesAfter280ms) {
  Island m;
  // The pointer state is written directly; tick alone turns it into opening and closing.
  m.pointer_in = true;
  m.hover_since = kNow;
  m.tick(kNow + 159);
  EXPECT_EQ(Openness::Closed, m.openness);
  // The deadline is the very millisecond at which tick opens the island, so a timer set from it
  // wakes neither early nor late.
  EXPECT_EQ(kNow + 160, m.next_deadline(kNow + 159));
  m.tick(kNow + 160);
  EXPECT_EQ(Openness::Hover, m.openness);
  m.pointer_in = false;
  // Leaving at 1000 plus 280 gives 1280. At 1279 the island is still open.
  m.left_at = kNow + 1000;
  m.tick(kNow + 1279);
  EXPECT_EQ(Openness::Hover, m.openness);
  m.tick(kNow + 1280);
  EXPECT_EQ(Openness::Closed, m.openness);
}

TEST_F(IslandModel, TheNextDeadlineIsNoneWhenNothingWaitsAndNeverBeforeNow) {
  Island m;
  EXPECT_EQ(std::nullopt, m.next_deadline(kNow));
  m.note("Saved", false, kNow);
  EXPECT_EQ(kNow + 1800, m.next_deadline(kNow));
  // No tick has removed the note that ended at 1800, so its deadline lies in the past. Returning
  // now asks for a tick at once and keeps a wait computed from it from going negative.
  EXPECT_EQ(kNow + 5000, m.next_deadline(kNow + 5000)) << "a deadline in the past is now";
  // Each wait is cleared before the next is set up, so the deadline checked comes from one source.
  m.peek.reset();
  m.look_started(kNow);
  // At 2400 ms the clock shows 2 s and next changes at 3000.
  EXPECT_EQ(kNow + 3000, m.next_deadline(kNow + 2400)) << "the recording's next whole second";
  m.look.reset();
  m.changed(asking(1, "Bash · ls"), kNow);
  // The card also has an end at kNow + 8000. The guard's end at 700 is earlier, and the earliest
  // one is returned.
  EXPECT_EQ(kNow + 700, m.next_deadline(kNow + 100)) << "the end of the keyboard guard";
}

TEST_F(IslandModel, ToolLinesFollowActivityAndEndWithAPromptOrTheTurn) {
  Island m;
  m.changed(session(1, Status::Working), kNow);
  m.activity(id_of(1), proto::ActivityEntry{kNow, proto::ActivityKind{proto::ActivityKind::Tool{"Bash", "make"}}});
  EXPECT_EQ("Running make", m.tools.at(id_of(1)));
  m.activity(id_of(1), proto::ActivityEntry{kNow, proto::ActivityKind{proto::ActivityKind::Prompt{"go on", {}}}});
  EXPECT_FALSE(m.tools.contains(id_of(1)));
  // The tool line is put back so that the check after the Idle event shows the end of the turn
  // clearing it, not the prompt before.
  m.activity(id_of(1), proto::ActivityEntry{kNow, proto::ActivityKind{proto::ActivityKind::Tool{"Bash", "make"}}});
  m.changed(session(1, Status::Idle), kNow + 1);
  EXPECT_FALSE(m.tools.contains(id_of(1)));
}

TEST(IslandMinutes, WritesSecondsMinutesAndHours) {
  // Values are cut, not rounded: 59999 ms is still 59 s and 3599999 ms still 59 min. From one hour
  // on the minutes have two digits, so 3660000 ms, an hour and one minute, reads "1 h 01 min".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 s"}, {59'999, "59 s"}, {60'000, "1 min"}, {3'599'999, "59 min"}, {3'600'000, "1 h 00 min"},
      {3'660'000, "1 h 01 min"}, {36'000'000 + 59 * 60'000, "10 h 59 min"},
  };
  for (auto [ms, text] : cases) EXPECT_EQ(text, island::model::minutes(ms)) << ms;
}

}  // namespace
