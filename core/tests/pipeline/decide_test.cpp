// What the current stage of a run needs, from its sessions' views.
#include <gtest/gtest.h>

#include "core/pipeline/decide.h"

namespace {

using pipeline::Judge;
using pipeline::RunState;
using pipeline::SessionView;
using pipeline::StageOutcome;
using pipeline::StageState;
using pipeline::Step;
using pipeline::StepKind;
using proto::SessionId;
using proto::Status;
using Kind = StageOutcome::Kind;

// The same number must give the same id on each call, because a stage's session list and the views
// are built apart and matched by id.
SessionId id(std::uint8_t n) {
  SessionId s;
  s.bytes[15] = n;
  return s;
}

// One turn is the default because an idle session that has not had a turn yet counts as still
// starting. The exit code, the check result and the review fields keep their defaults until a test
// sets them.
SessionView view(std::uint8_t n, Status status, std::uint32_t turns = 1) {
  SessionView v;
  v.id = id(n);
  v.status = status;
  v.turns = turns;
  return v;
}

// A run of `kinds` at stage `at`, that stage in `state`.
pipeline::Run run_of(std::vector<StepKind> kinds, std::uint64_t at, StageState state) {
  pipeline::Run run;
  for (StepKind k : kinds) {
    Step s;
    s.kind = k;
    s.count = 1;
    s.draft = true;
    run.steps.push_back(s);
  }
  // There is one stage for each step, and both are indexed by the run's position.
  run.stages.resize(kinds.size());
  run.at = at;
  // Tests of a finished run pass a position past the last step, such as 1 or 7 with one step, and
  // indexing there would read outside the vector.
  if (at < kinds.size()) run.stages[at].state = state;
  return run;
}

// The winner is the session that carries the work onward. Left out, it is empty, as when several
// copies finish and none is chosen yet.
StageOutcome done(std::optional<std::string> note, std::optional<SessionId> winner = {}) {
  return {Kind::Done, std::move(note), winner};
}
StageOutcome fail(std::string text) { return {Kind::Fail, std::move(text)}; }
StageOutcome ask(std::string text) { return {Kind::Ask, std::move(text)}; }

// The position is past the end in the loop, so an active run would report Finished. Getting the
// empty outcome instead shows that the run's own state is looked at first: a waiting, failed, done
// or stopped run asks for nothing.
TEST(PipelineDecide, RunStatesAndTheEnd) {
  for (RunState state : {RunState::Waiting, RunState::Failed, RunState::Done, RunState::Stopped}) {
    pipeline::Run run = run_of({StepKind::Implement}, 1, StageState::Todo);
    run.state = state;
    EXPECT_EQ(StageOutcome{}, pipeline::decide(run, {}, 0, false));
  }
  EXPECT_EQ(StageOutcome{Kind::Finished}, pipeline::decide(run_of({StepKind::Implement}, 1, {}), {}, 0, false));
  // Any position at or beyond the number of steps ends the run, not just the one directly after
  // the last.
  EXPECT_EQ(StageOutcome{Kind::Finished}, pipeline::decide(run_of({StepKind::Implement}, 7, {}), {}, 0, false));
  pipeline::Run short_of_stages = run_of({StepKind::Implement, StepKind::Check}, 1, StageState::Todo);
  // The run has two steps but one stage, and its position is 1: a step exists there and a stage
  // does not. The answer is to do nothing, neither finishing nor reading past the stages.
  short_of_stages.stages.resize(1);
  EXPECT_EQ(StageOutcome{}, pipeline::decide(short_of_stages, {}, 0, true));
}

TEST(PipelineDecide, ImplementCopies) {
  pipeline::Run run = run_of({StepKind::Implement}, 0, StageState::Running);
  run.stages[0].sessions = {id(1), id(2), id(3)};
  // One copy has ended, one is lost and one still works. The stage waits as long as a copy can
  // still finish.
  std::vector<SessionView> views{view(1, Status::Exited), view(2, Status::Lost), view(3, Status::Working)};
  EXPECT_EQ(StageOutcome{}, pipeline::decide(run, views, 0, false));
  views[2].status = Status::Idle;
  // The exited copy and the idle one count as finished and the lost one does not, which gives 2 of
  // 3. No winner is named, because choosing between copies is left to Pick.
  EXPECT_EQ(done("2 of 3 finished"), pipeline::decide(run, views, 0, false));
  views[2].turns = 0;  // idle before its first turn: still starting
  EXPECT_EQ(StageOutcome{}, pipeline::decide(run, views, 0, false));

  // With a single copy there is nothing to choose, so the outcome names that session as the winner
  // and needs no note.
  run.stages[0].sessions = {id(1)};
  views = {view(1, Status::Exited)};
  views[0].exit_code = 0;
  EXPECT_EQ(done(std::nullopt, id(1)), pipeline::decide(run, views, 0, false));
  // The exit code is still 0 here, so it is the lost status that makes the copy fail.
  views[0].status = Status::Lost;
  EXPECT_EQ(fail("The agent ended before finishing."), pipeline::decide(run, views, 0, false));
  // The second session has no view at all, and the first exited with code 3. A missing view counts
  // as a copy that did not finish, so the stage fails instead of waiting forever for it. The
  // wording turns plural with two sessions.
  run.stages[0].sessions = {id(1), id(2)};
  views[0].exit_code = 3;
  views[0].status = Status::Exited;
  EXPECT_EQ(fail("The agents ended before finishing."), pipeline::decide(run, views, 0, false));
}

TEST(PipelineDecide, PickByTheVerification) {
  pipeline::Run run = run_of({StepKind::Implement, StepKind::Pick}, 1, StageState::Todo);
  // Pick has no sessions of its own; its candidates are those of the Implement stage before it.
  run.stages[0].sessions = {id(1), id(2)};
  run.steps[1].by = Judge::Check;
  std::vector<SessionView> views{view(1, Status::Idle), view(2, Status::Idle)};
  // The last argument tells whether the project has a check to run. Without one, a Pick that was
  // to be settled by the check falls back to asking the person.
  EXPECT_EQ(ask("No .voro/check to decide: you pick."), pipeline::decide(run, views, 0, false));
  views[1].check = proto::CheckState::Passed;
  // One copy passed and the other has no result, so the one that passed is the winner.
  EXPECT_EQ(done("Picked by the verification", id(2)), pipeline::decide(run, views, 0, true));
  views[0].check = proto::CheckState::Passed;
  // A passed check decides only when exactly one copy has it. With two, as with none further down,
  // the choice goes back to the person.
  EXPECT_EQ(ask("More than one passed the verification: you pick."), pipeline::decide(run, views, 0, true));
  views[0].check = views[1].check = proto::CheckState::Failed;
  EXPECT_EQ(ask("No copy passed the verification: you pick."), pipeline::decide(run, views, 0, true));
  // Losing one copy leaves a single finished one, and it wins without a look at the check: its
  // result is Failed and the project flag is false, yet it is picked.
  views[0].status = Status::Lost;
  EXPECT_EQ(done("Only one copy finished", id(2)), pipeline::decide(run, views, 0, false));
  run.steps[1].by = Judge::You;
  views[0].status = Status::Idle;
  EXPECT_EQ(ask("Pick the best copy."), pipeline::decide(run, views, 0, false));
  // With no views there are no finished copies, and that fails before anyone is asked to choose.
  EXPECT_EQ(fail("None of the copies finished."), pipeline::decide(run, {}, 0, false));
}

TEST(PipelineDecide, ReviewerGraceAndAnswers) {
  pipeline::Run run = run_of({StepKind::Implement, StepKind::Review}, 1, StageState::Running);
  run.subject = id(1);
  run.stages[1].sessions = {id(2)};
  // The mark is the number of turns the author had before the review reached it. Its reply is
  // recognised by a turn count above this mark, so 4 still means waiting and 5 means answered.
  run.stages[1].mark = 4;
  SessionView author = view(1, Status::Idle, 4);
  SessionView reviewer = view(2, Status::Idle, 1);
  reviewer.review_pending = true;
  reviewer.status_since = 1000;
  // An idle reviewer with a pending review gets ten seconds from the moment it went idle. At 9999
  // ms the stage waits; at 11000 - 1000 = 10000 ms it fails.
  EXPECT_EQ(StageOutcome{}, pipeline::decide(run, {author, reviewer}, 1000 + 9999, false));
  EXPECT_EQ(fail("The reviewer finished without answering."), pipeline::decide(run, {author, reviewer}, 11000, false));
  EXPECT_EQ(StageOutcome{}, pipeline::decide(run, {author, reviewer}, 500, false));  // clock behind: 0 ms
  // A reviewer that has exited cannot answer any more, so the grace period does not apply and the
  // failure comes at once.
  reviewer.status = Status::Exited;
  EXPECT_EQ(fail("The reviewer finished without answering."), pipeline::decide(run, {author, reviewer}, 0, false));

  reviewer.status = Status::Idle;
  reviewer.review_pending = false;
  reviewer.answer = "**Approved** — looks good";
  // An approval closes the stage although the author is still at its mark of 4 turns, since there
  // are no remarks for it to act on.
  EXPECT_EQ(done("Approved, no remarks"), pipeline::decide(run, {author, reviewer}, 0, false));
  reviewer.answer = "Two remarks: rename x";
  EXPECT_EQ(StageOutcome{}, pipeline::decide(run, {author, reviewer}, 0, false));  // author has not answered
  author.turns = 5;
  EXPECT_EQ(done("The author applied the review"), pipeline::decide(run, {author, reviewer}, 0, false));
  // The author has 5 turns, above the mark, but has now exited. The outcome says the review did
  // not reach it, so the ended state is considered before the turn count. The stage is still done,
  // not failed.
  author.status = Status::Exited;
  EXPECT_EQ(done("The review did not reach the agent: it had already ended"),
            pipeline::decide(run, {author, reviewer}, 0, false));
  // Without a view for the reviewer there is no answer to read, and the stage fails.
  EXPECT_EQ(fail("The review did not come back: the reviewer no longer exists."),
            pipeline::decide(run, {author}, 0, false));
}

// The word counts in English or Portuguese, in either case, after leading marks such as asterisks
// or a quote sign. It must open the answer, so a negation or a sentence that mentions it later is
// no approval. The length limit is strict: 8 letters plus 151 dots make 159 and pass, while one
// dot more makes 160 and does not.
TEST(PipelineDecide, ApprovalIsAShortAnswerThatStartsWithTheWord) {
  struct Case { std::string answer; bool approves; };
  const Case cases[] = {
      {"approved", true},
      {"**approved", true},
      {"Aprovado, pode seguir", true},
      {"> APPROVED", true},
      {"unapproved", false},
      {"Not approved", false},
      {"We approved it", false},
      {"approved" + std::string(151, '.'), true},  // 159 characters
      {"approved" + std::string(152, '.'), false},  // 160 characters
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.approves, pipeline::is_approval(c.answer)) << c.answer;
}

TEST(PipelineDecide, CheckTellHandoffAndOpenPr) {
  // The run has no subject yet. A project without a check skips the step even so, because that is
  // looked at first; once a check exists, the missing subject becomes a failure.
  pipeline::Run check = run_of({StepKind::Implement, StepKind::Check}, 1, StageState::Todo);
  EXPECT_EQ((StageOutcome{Kind::Skip, "No .voro/check in this project: I skipped the verification."}),
            pipeline::decide(check, {}, 0, false));
  EXPECT_EQ(fail("There is no agent with the work to continue."), pipeline::decide(check, {}, 0, true));
  check.subject = id(1);
  SessionView holder = view(1, Status::Idle, 2);
  EXPECT_EQ(StageOutcome{Kind::Start}, pipeline::decide(check, {holder}, 0, true));
  check.stages[1].state = StageState::Running;
  // A running stage in its first phase asks for the check to be run and passes the session that
  // holds the work in the field used elsewhere for the winner.
  EXPECT_EQ((StageOutcome{Kind::NeedCheck, std::nullopt, id(1)}), pipeline::decide(check, {holder}, 0, true));
  // Phase 1 means the check has already been requested. If the session still shows no result, the
  // stage fails and asks for approval instead of requesting it again.
  check.stages[1].phase = 1;
  EXPECT_EQ(fail("The verification did not run: .voro/check needs approval (⌘I on the agent)."),
            pipeline::decide(check, {holder}, 0, true));
  holder.check = proto::CheckState::Passed;
  EXPECT_EQ(done("Passed"), pipeline::decide(check, {holder}, 0, true));
  holder.check = proto::CheckState::Failed;
  EXPECT_EQ(fail("Stopped at the verification: it failed."), pipeline::decide(check, {holder}, 0, true));

  pipeline::Run tell = run_of({StepKind::Implement, StepKind::Tell}, 1, StageState::Running);
  tell.subject = id(1);
  // Tell uses the mark as the review does: with a mark of 2, a second turn is old news and a third
  // is the reply.
  tell.stages[1].mark = 2;
  EXPECT_EQ(StageOutcome{}, pipeline::decide(tell, {view(1, Status::Idle, 2)}, 0, false));
  EXPECT_EQ(done(std::nullopt), pipeline::decide(tell, {view(1, Status::Idle, 3)}, 0, false));
  // Before the message is sent, the holder must still be alive. An exited one fails the step at
  // once, since nobody could answer.
  tell.stages[1].state = StageState::Todo;
  EXPECT_EQ(fail("The agent with the work ended; there is no one to ask."),
            pipeline::decide(tell, {view(1, Status::Exited)}, 0, false));

  pipeline::Run handoff = run_of({StepKind::Implement, StepKind::Handoff}, 1, StageState::Running);
  handoff.stages[1].sessions = {id(4)};
  // The receiving session becomes the winner, so the work passes to it and later steps act on that
  // session.
  EXPECT_EQ(done(std::nullopt, id(4)), pipeline::decide(handoff, {view(4, Status::Idle, 1)}, 0, false));
  EXPECT_EQ(fail("The agent no longer exists."), pipeline::decide(handoff, {}, 0, false));

  pipeline::Run pr = run_of({StepKind::Implement, StepKind::OpenPr}, 1, StageState::Todo);
  pr.subject = id(1);
  pr.steps[1].draft = false;
  // The run has no origin at this point and the PR starts without a question. The holder's check
  // is still Failed from above, which does not hold this step back.
  EXPECT_EQ(StageOutcome{Kind::Start}, pipeline::decide(pr, {holder}, 0, false));
  // Giving the run an origin makes the step ask first. The draft flag set to false shows in the
  // question as "ready for review".
  pr.origin = proto::Provenance{};
  EXPECT_EQ(ask("Open the PR (ready for review)?"), pipeline::decide(pr, {holder}, 0, false));
  // Phase 1 records that the question has been dealt with. Without it the same question would be
  // asked on each new decision.
  pr.stages[1].phase = 1;
  EXPECT_EQ(StageOutcome{Kind::Start}, pipeline::decide(pr, {holder}, 0, false));
}

}  // namespace
