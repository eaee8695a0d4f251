// The review between agents on sessions without terminals: what counts as
// an approval, the reviewer's prompt, and what the author gets.
#include <gtest/gtest.h>

#include <mutex>

#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/team/review.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using proto::AgentKind;
using proto::Status;

// The word must open the answer, after any list or bold marks, in either case, in English or
// Portuguese, with or without a stray accent. Length counts as well, since a long text may hold
// remarks: "Approved, but " plus 150 letters is 164 characters and refused. In the last row 8 +
// 151 + 1 = 160, and the closing x keeps the blanks from being trimmed away.
TEST(ReviewApproval, OnlyAShortAnswerThatOpensWithTheWord) {
  struct Case {
    std::string answer;
    bool approved;
  };
  for (const Case& c : std::vector<Case>{
           {"Approved, no remarks.", true},
           {"APPROVED", true},
           {"- approved", true},
           {"Aprovado, sem observações.", true},
           {"Aprovádo!", true},
           {"**Approved**", true},
           {"Not approved: fix x.ts:3", false},
           {"The change is approved", false},
           {"1. src/a.ts:3 rename x", false},
           {"Approved, but " + std::string(150, 'x'), false},
           {"Approved" + std::string(151, ' ') + "x", false},
       }) {
    EXPECT_EQ(review::is_approval(c.answer), c.approved) << c.answer;
  }
}

// The task is the first line of the prompt, else the session's name, else a fixed text. An empty
// prompt still counts as a prompt and does not fall back to the name.
TEST(ReviewPrompt, TaskAndReason) {
  EXPECT_EQ(review::task_of(std::string("fix the login\nsecond line"), std::string("api")), "fix the login");
  EXPECT_EQ(review::task_of(std::string(""), std::string("api")), "");
  EXPECT_EQ(review::task_of(std::nullopt, std::string("api")), "api");
  EXPECT_EQ(review::task_of(std::nullopt, std::nullopt), "(no description)");
  // 400 letters become 299 plus an ellipsis, 300 characters in all. size() counts bytes and the
  // ellipsis takes three in UTF-8, hence 302.
  EXPECT_EQ(review::task_of(std::string(400, 'a'), std::nullopt).size(), std::string(299, 'a').size() + 3);

  const std::string plain = review::reviewer_prompt("Codex", "fix it", std::nullopt);
  EXPECT_TRUE(plain.starts_with("You are the code reviewer. Another agent (Codex) has just worked in this folder on "
                                "the task: \"fix it\".\n\n"))
      << plain;
  EXPECT_TRUE(plain.ends_with("answer only: Approved, no remarks. Write in English.")) << plain;
  // A reason of blanks equals no reason, so no empty closing paragraph appears; a real one is
  // trimmed and added after the complete prompt.
  EXPECT_EQ(review::reviewer_prompt("Codex", "fix it", "   "), plain);
  EXPECT_EQ(review::reviewer_prompt("Codex", "fix it", " the tests fail "),
            plain + "\n\nWhy the review was asked: the tests fail");
}

TEST(ReviewPaste, EscapeSequencesAndControlsAreGoneButLinesAndTabsStay) {
  // Holds one of each thing to remove: colour codes, a carriage return, a lone bell, and a title
  // sequence, whose text `title` must go along with its markers. Blanks at both ends are trimmed,
  // but the tab that indents the second point is kept. The result is typed into a terminal, where
  // control characters would act as keys instead of text.
  const std::string answer = "  1. a.ts:3 \x1b[31mrename\x1b[0m x\r\n\t2. b.ts:9 drop\x07 y\x1b]0;title\x07  ";
  EXPECT_EQ(review::pasted_review("Claude Code", answer),
            "Review by Claude Code of your changes:\n\n1. a.ts:3 rename x\n\t2. b.ts:9 drop y\n\nEvaluate each "
            "point and apply what makes sense.");
}

// Sessions in a daemon state without any terminal or client.
class Deliver : public ::testing::Test {
 protected:
  // `review_of` is what makes a session a reviewer: it holds the id of the author that the answer
  // goes to. Left out, the session is an ordinary one.
  vorod::SessionHandle add(const std::string& name, AgentKind kind, std::optional<proto::SessionId> review_of = {}) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = name;
    info.status = Status::Idle;
    info.agent.kind = kind;
    info.cwd = home_.path();
    info.project = home_.path();
    info.review_of = review_of;
    auto s = std::make_shared<vorod::Session>(info);
    vorod::insert_session(state_, s);
    return s;
  }
  // Picks the texts of the Note entries, oldest first as logged, and ignores other kinds, so the
  // tests can compare exactly what a delivery wrote.
  static std::vector<std::string> notes(const vorod::SessionHandle& s) {
    std::vector<std::string> out;
    for (const proto::ActivityEntry& e : s->activity()) {
      if (auto* n = e.kind.get_if<proto::ActivityKind::Note>()) out.push_back(n->text);
    }
    return out;
  }

  test_support::TempHome home_;
  vorod::DaemonState state_;
};

// The events thread serves the whole test program; this test is its only user.
std::mutex seen_mu;
// Filled by the events thread and read by the test, so each access must hold seen_mu. Both live
// outside the fixture because the handler may outlast the test.
std::vector<automation::Event> seen;

TEST_F(Deliver, AnApprovalBecomesANoteAndAnApprovedEventOnce) {
  // Must run before deliver, so that the handler is in place when the event is raised.
  events::start([](automation::Event&& e) {
    std::lock_guard<std::mutex> lock(seen_mu);
    seen.push_back(std::move(e));
  });
  vorod::SessionHandle author = add("api", AgentKind::Codex);
  vorod::SessionHandle reviewer = add("Review · api", AgentKind::Claude, author->id());
  review::deliver(state_, *reviewer, "Approved, no remarks.");
  // Delivery clears the link to the author, and that is why the second call below finds nothing to
  // do.
  EXPECT_FALSE(reviewer->info().review_of);
  EXPECT_EQ(notes(author), std::vector<std::string>{"Claude Code reviewed and approved, no remarks"});
  // The event arrives on another thread, so it may not be there yet when deliver returns. The lock
  // is taken anew on each poll and released in between to let the handler in.
  ASSERT_TRUE(test_support::wait_until([] {
    std::lock_guard<std::mutex> lock(seen_mu);
    return !seen.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(seen_mu);
    EXPECT_EQ(seen[0].when, automation::Trigger::ReviewDone);
    EXPECT_EQ(seen[0].approved, true);
  }
  // A reviewer delivers one review only.
  review::deliver(state_, *reviewer, "Approved, no remarks.");
  EXPECT_EQ(notes(author).size(), 1u);
}

// Remarks have to be typed into the author's terminal. Without one, the author gets no note
// claiming that a review was received, and the reason goes to standard error.
TEST_F(Deliver, AListForAnAuthorWithoutTerminalIsOnlyLogged) {
  vorod::SessionHandle author = add("api", AgentKind::Claude);
  vorod::SessionHandle reviewer = add("Review · api", AgentKind::Codex, author->id());
  ::testing::internal::CaptureStderr();
  review::deliver(state_, *reviewer, "1. a.ts:3 rename x");
  // Ends the capture before the checks, so that their own failure messages are not swallowed.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(notes(author).empty());
  EXPECT_NE(log.find("review of Review · api not delivered: the reviewed agent is not running"), std::string::npos)
      << log;
}

// Neither call has an author to reach, and both must return quietly. The reviewer whose author is
// gone still loses its link, so its review counts as handled and is not tried again.
TEST_F(Deliver, NothingForASessionThatIsNoReviewerOrWhoseAuthorIsGone) {
  vorod::SessionHandle plain = add("api", AgentKind::Claude);
  review::deliver(state_, *plain, "Approved, no remarks.");
  EXPECT_TRUE(notes(plain).empty());
  vorod::SessionHandle orphan = add("Review · gone", AgentKind::Claude, proto::SessionId::random());
  review::deliver(state_, *orphan, "1. fix");
  EXPECT_FALSE(orphan->info().review_of);
}

TEST_F(Deliver, OnlyClaudeCodeAndCodexReviewAndTheAuthorMustExist) {
  vorod::SessionHandle author = add("api", AgentKind::Claude);
  // start takes a shared pointer, but the state is a member of the fixture. The empty deleter
  // keeps the pointer from destroying it, so no copy of the pointer may be used after the test
  // ends.
  auto state = std::shared_ptr<vorod::DaemonState>(&state_, [](vorod::DaemonState*) {});
  for (AgentKind kind : {AgentKind::Amp, AgentKind::Antigravity, AgentKind::Shell, AgentKind::Cursor}) {
    Result<proto::SessionId> refused = review::start(state, author->id(), kind, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Only Claude Code and Codex can send the review back for now");
  }
  // Uses an allowed reviewer, so that the unknown author is the sole reason left for the refusal.
  Result<proto::SessionId> gone = review::start(state, proto::SessionId::random(), AgentKind::Claude, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "The reviewed agent no longer exists");
  // The author alone remains: none of the five refused starts may leave a reviewer session behind.
  EXPECT_EQ(vorod::session_count(state_), 1u);
}

}  // namespace
