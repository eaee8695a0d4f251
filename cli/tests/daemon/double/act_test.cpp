// The user's answers to duplicate-work notices over sessions made in memory:
// which act each answer is, the message that hands over the work, a notice
// used up by its first answer, and the duel group.
#include <gtest/gtest.h>

#include "cli/daemon/double/double.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/times.h"

namespace {

namespace dup = vorod::duplicates;
using test_double::Board;
using test_support::ScopedEnv;

// Sessions given this same prompt are alike enough to become a notice without a question to a
// model.
constexpr const char* kLogin = "fix the login bug: the password field clears";

// The answers get a meaning of their own for these notices: Dismiss does not hide the pair but
// starts a duel, and Later ends an agent instead of postponing.
TEST(DuplicateAct, DoMergesLaterEndsDismissDuels) {
  EXPECT_EQ(dup::act_of(intel::SignalAct::Do), dup::DuplicateAct::Merge);
  EXPECT_EQ(dup::act_of(intel::SignalAct::Later), dup::DuplicateAct::End);
  EXPECT_EQ(dup::act_of(intel::SignalAct::Dismiss), dup::DuplicateAct::Duel);
}

TEST(DuplicateMergeMessage, SaysOnlyWhatTheOtherAgentHad) {
  dup::CandidateSummary bare;
  bare.name = "B";
  // Parts without content lose their heading too, so with nothing known about the agent only the
  // opening and the closing sentence remain.
  EXPECT_EQ(dup::merge_message(bare, {}, std::nullopt),
            "The agent \"B\" was solving the same problem as you and was ended, so the work is not done twice. "
            "What it had:\n\nUse what helps and carry on from here.");

  dup::CandidateSummary full = bare;
  // The stars here and the backticks in `last` are Markdown and are expected to be gone from the
  // message.
  full.prompts = {"fix the **login**", "and the form"};
  full.queue = {"then run the tests"};
  full.last = "I changed `login.ts`";
  // Twenty-five files against a limit of twenty: the message names f1 to f20 and says nothing
  // about the other five.
  std::vector<std::string> files;
  for (int i = 1; i <= 25; ++i) files.push_back("f" + std::to_string(i));
  const std::string got = dup::merge_message(full, files, std::filesystem::path("/w/b"));
  std::string shown = "f1";
  for (int i = 2; i <= 20; ++i) shown += ", f" + std::to_string(i);
  EXPECT_EQ(got,
            "The agent \"B\" was solving the same problem as you and was ended, so the work is not done twice. "
            "What it had:\n"
            "\nRequests:\n- fix the login\n- and the form\n"
            "\nIn its queue:\n- then run the tests\n"
            "\nIts last answer: I changed login.ts\n"
            "\nFiles it changed: " + shown + "\n"
            "\nIts work stayed in /w/b.\n"
            "\nUse what helps and carry on from here.");
}

class Answers : public ::testing::Test {
 protected:
  // A pair noticed by one pass; its key.
  std::string notice(vorod::Session& a, vorod::Session& b) {
    // The pass gets the current value and the clock then moves on by 1 ms, so that passes in one
    // test do not share a time.
    dup::pass(board.state, st, vorod_now++);
    for (const intel::Suggestion& card : dup::suggestions()) {
      // Other pairs may have notices as well, so the card is looked up by its key and not by its
      // position.
      if (card.key == dup::pair_key(a.id(), b.id())) return card.key;
    }
    ADD_FAILURE() << "no notice";
    return "";
  }

  Board board;
  // Unsets the variable, so the detector has no cloud key and the tests do not depend on the
  // environment they run in.
  ScopedEnv no_key{"OPENROUTER_API_KEY", std::nullopt};
  dup::DetectorState st;
  // Starts from the real time, unlike a fixed test time, because act_on_duplicate and
  // act_on_signal are given no time of their own.
  std::uint64_t vorod_now = times::now_ms();
};

TEST_F(Answers, AMergeQueuesTheWorkForABusyAgentAndTheNoticeIsUsedUp) {
  vorod::Session& a = board.add("A", board.project, {{vorod_now, kLogin}});
  vorod::Session& b = board.add("B", board.project, {{vorod_now, "corrija o bug do login: o campo de senha apaga"}});
  const std::string key = notice(a, b);
  // With equal turns the older agent keeps the work, so A receives the message and B is the one
  // that is ended.
  ASSERT_TRUE(dup::act_on_duplicate(*board.state, key, intel::SignalAct::Do));
  // No terminal runs here, so the message waits in A's queue.
  const proto::SessionInfo info = a.info();
  ASSERT_EQ(info.queue.size(), 1u);
  EXPECT_TRUE(info.queue[0].starts_with("The agent \"B\" was solving the same problem as you")) << info.queue[0];
  EXPECT_NE(info.queue[0].find("\nRequests:\n- corrija o bug do login: o campo de senha apaga\n"), std::string::npos);
  // An active key is one that has been put aside. It keeps the pair from being offered again after
  // the merge.
  EXPECT_TRUE(signals::is_active(key));
  EXPECT_TRUE(dup::suggestions().empty());

  // The first answer took the notice away, so a repeated click is refused and cannot queue the
  // message twice.
  Status again = dup::act_on_duplicate(*board.state, key, intel::SignalAct::Do);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "that duplicate-work notice is no longer open");
}

TEST_F(Answers, ADuelGivesBothOneNewCompareGroup) {
  vorod::Session& a = board.add("A", board.project, {{vorod_now, kLogin}});
  vorod::Session& b = board.add("B", board.project, {{vorod_now, kLogin}});
  // Dismiss is the answer that means a duel here, so this call creates a group and does not just
  // hide the card.
  ASSERT_TRUE(dup::act_on_duplicate(*board.state, notice(a, b), intel::SignalAct::Dismiss));
  const std::optional<proto::Group> ga = a.info().group;
  ASSERT_TRUE(ga);
  EXPECT_EQ(ga, b.info().group);
  EXPECT_EQ(ga->kind, proto::GroupKind::Compare);
  // The id is 32 lower-case hexadecimal digits, which is 128 bits written out.
  EXPECT_EQ(ga->id.size(), 32u);
  EXPECT_EQ(ga->id.find_first_not_of("0123456789abcdef"), std::string::npos) << ga->id;

  // Another project keeps C and D from being paired with A and B, although all four have the same
  // prompt.
  const std::filesystem::path blog = board.folder.path() / "blog";
  vorod::Session& c = board.add("C", blog, {{vorod_now, kLogin}});
  vorod::Session& d = board.add("D", blog, {{vorod_now, kLogin}});
  ASSERT_TRUE(dup::act_on_duplicate(*board.state, notice(c, d), intel::SignalAct::Dismiss));
  EXPECT_NE(c.info().group->id, ga->id) << "two duels never share a group";
}

TEST_F(Answers, RefusalsComeAfterTheNoticeIsTaken) {
  vorod::Session& a = board.add("A", board.project, {{vorod_now, kLogin}});
  vorod::Session& b = board.add("B", board.project, {{vorod_now, kLogin}});
  vorod::Session& c = board.add("C", board.project, {{vorod_now, kLogin}});
  // One pass over three like agents gives three pairs: AB, AC and BC. The test answers the first
  // and the last of them.
  dup::pass(board.state, st, vorod_now++);
  const std::string ab = dup::pair_key(a.id(), b.id());
  const std::string bc = dup::pair_key(b.id(), c.id());

  // Both already grouped: the first agent is named.
  a.lock()->info.group = proto::Group{"g1", proto::GroupKind::Compare};
  // The two groups differ on purpose: being in any group already rules out a duel, not just
  // sharing one.
  b.lock()->info.group = proto::Group{"g2", proto::GroupKind::Compare};
  Status grouped = dup::act_on_duplicate(*board.state, ab, intel::SignalAct::Dismiss);
  ASSERT_FALSE(grouped);
  EXPECT_EQ(grouped.error().text(), "“A” is already in an agent group; it cannot be put in a duel");
  // The refused notice is used up all the same. The user has to see the reason in the returned
  // error, as the card does not come back for a second try.
  EXPECT_TRUE(signals::is_active(ab));

  // C exits after the pass, so the notice was valid when it was made and the answer has to check
  // the agents again.
  c.lock()->info.status = proto::Status::Exited;
  Status gone = dup::act_on_duplicate(*board.state, bc, intel::SignalAct::Later);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "one of the agents is no longer active");
  EXPECT_TRUE(signals::is_active(bc));
}

TEST_F(Answers, TheFeedsLaterHidesForADayAndOtherKeysAreNotOurs) {
  vorod::Session& a = board.add("A", board.project, {{vorod_now, kLogin}});
  vorod::Session& b = board.add("B", board.project, {{vorod_now, kLogin}});
  const std::string key = notice(a, b);
  const std::uint64_t before = times::now_ms();
  // Through act_on_signal, Later only snoozes the card. The same answer given to act_on_duplicate
  // would end an agent.
  EXPECT_TRUE(dup::act_on_signal(*board.state, key, intel::SignalAct::Later));
  EXPECT_TRUE(dup::suggestions().empty());
  // The expiry is set inside the call, so it is checked against clock readings from before and
  // after it. A day is 24 * 60 * 60 * 1000 = 86'400'000 ms.
  const std::uint64_t until = signals::store().snapshot().dismissed.at(key);
  EXPECT_GE(until, before + 86'400'000);
  EXPECT_LE(until, times::now_ms() + 86'400'000);
  EXPECT_FALSE(a.info().group) << "snoozing changes no agent";

  // False tells the caller that the key belongs to someone else. "doubl" is one letter short of
  // the "double" that begins this detector's keys, so a partial match must not count.
  EXPECT_FALSE(dup::act_on_signal(*board.state, "doubl", intel::SignalAct::Dismiss));
  EXPECT_FALSE(dup::act_on_signal(*board.state, "conflict:x", intel::SignalAct::Dismiss));
  // Do on a notice that is gone is handled (and only logged).
  EXPECT_TRUE(dup::act_on_signal(*board.state, key, intel::SignalAct::Do));
}

}  // namespace
