// core/pipeline/decide.cpp: stage outcomes.
#include "core/pipeline/decide.h"

#include <unicode/uchar.h>

#include "core/i18n.h"
#include "core/pipeline/texts.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace pipeline {
namespace {

using proto::Status;
using i18n::translate;
using Kind = StageOutcome::Kind;

// Wait is the default kind, so an empty outcome leaves the stage as it is until the next decision.
StageOutcome wait() { return {}; }
StageOutcome start() { return {Kind::Start}; }
StageOutcome done(std::optional<std::string> note = {}, std::optional<proto::SessionId> winner = {}) {
  return {Kind::Done, std::move(note), winner};
}
// Translates its argument, so callers pass the English sentence; ask and done take text that is
// ready to show.
StageOutcome fail(std::string_view english) { return {Kind::Fail, translate(english)}; }
StageOutcome ask(std::string note) { return {Kind::Ask, std::move(note)}; }

// Null both when there is no id and when the session has no view, so callers treat the two alike.
// The pointer refers into `views` and is good only while that vector is unchanged.
const SessionView* view_of(const std::vector<SessionView>& views, const std::optional<proto::SessionId>& id) {
  if (!id) return nullptr;
  for (const SessionView& v : views)
    if (v.id == *id) return &v;
  return nullptr;
}

bool ended(const SessionView& v) { return v.status == Status::Exited || v.status == Status::Lost; }

// An exit without a known code counts as a good end, as does code 0; code 1 or a lost session is
// bad.
bool ended_badly(const SessionView& v) {
  return v.status == Status::Lost || (v.status == Status::Exited && v.exit_code && *v.exit_code != 0);
}

bool idle_or_later(const SessionView& v) { return v.status == Status::Idle || ended(v); }

// An idle session with no finished turn still counts as at work: it is up but has produced
// nothing, and taking it as finished would end Implement too early.
bool at_work(const SessionView& v) {
  return v.busy || v.status == Status::Starting || v.status == Status::Working || v.status == Status::NeedsInput ||
         (v.status == Status::Idle && v.turns == 0);
}

// Tell and Handoff: over once the agent completed a turn past `mark`, or ended well.
StageOutcome completion(const SessionView& v, std::uint32_t mark, std::optional<proto::SessionId> winner) {
  // The order matters: ended covers good and bad ends, so the bad ones must be taken out first. A
  // good end completes the step whatever the turn count. An idle agent needs a turn past `mark`:
  // with mark 3, 3 turns wait and 4 are done.
  if (v.busy || !idle_or_later(v)) return wait();
  if (ended_badly(v)) return fail("The agent ended before finishing.");
  if (ended(v)) return done(std::nullopt, winner);
  return v.turns > mark ? done(std::nullopt, winner) : wait();
}

StageOutcome todo(const Run& run, const Step& step, const Stage& stage, const SessionView* holder,
                  const std::vector<SessionView>& views, bool has_check) {
  switch (step.kind) {
    // A Pick is settled while still to do, with no start of its own, unless the user has to be
    // asked.
    case StepKind::Pick: return decide_pick(run, step.by, views, has_check);
    case StepKind::Check:
      // Tested before the holder, so a project without the script skips the step even when no
      // agent holds the work.
      if (!has_check) return {Kind::Skip, translate("No .voro/check in this project: I skipped the verification.")};
      return holder ? start() : fail("There is no agent with the work to continue.");
    case StepKind::Review:
    case StepKind::Tell:
    case StepKind::Handoff:
    case StepKind::OpenPr:
      if (!holder) return fail("There is no agent with the work to continue.");
      // Only Tell needs a holder that is still alive; Review, Handoff and OpenPr start even when
      // it has ended, as long as it has a view.
      if (step.kind == StepKind::Tell && ended(*holder)) return fail("The agent with the work ended; there is no one to ask.");
      // The question comes only for a pull request that is not a draft, in a run with an origin,
      // while the phase is 0; in a later phase the same stage starts without asking.
      if (step.kind == StepKind::OpenPr && !step.draft && run.origin && stage.phase == 0) return ask(pr_question());
      return start();
    case StepKind::Plan:
    case StepKind::Implement:
    case StepKind::Notify: return start();
  }
  return wait();
}

// Waits until no copy is at work, even if others have already failed, then succeeds if at least
// one ended well. Sessions without a view hold nothing up but still count in the total: of three,
// with one gone, one exited with code 1 and one idle after a turn, the stage is done with a note
// for 1 of 3.
StageOutcome implementing(const Stage& stage, const std::vector<SessionView>& views) {
  std::vector<const SessionView*> copies;
  for (const proto::SessionId& id : stage.sessions)
    if (const SessionView* v = view_of(views, id)) copies.push_back(v);
  for (const SessionView* v : copies)
    if (at_work(*v)) return wait();
  std::size_t finished = 0;
  for (const SessionView* v : copies) finished += !ended_badly(*v);
  const std::size_t total = stage.sessions.size();
  if (finished == 0)
    return fail(total == 1 ? "The agent ended before finishing." : "The agents ended before finishing.");
  std::optional<std::string> note;
  if (finished < total) note = finished_text(finished, total);
  std::optional<proto::SessionId> winner;
  // With several copies the winner stays empty, and a later Pick chooses through decide_pick.
  if (total == 1) winner = stage.sessions[0];
  return done(std::move(note), winner);
}

// Two waits in one stage: first for the reviewer's answer, then, unless it approves, for the
// author to finish a turn past the mark.
StageOutcome reviewing(const Stage& stage, const SessionView* holder, const std::vector<SessionView>& views,
                       std::uint64_t now) {
  const SessionView* reviewer = stage.sessions.empty() ? nullptr : view_of(views, stage.sessions[0]);
  if (!reviewer) return fail("The review did not come back: the reviewer no longer exists.");
  if (reviewer->busy || !idle_or_later(*reviewer)) return wait();
  if (reviewer->status == Status::Idle) {
    if (reviewer->turns == 0) return wait();
    if (reviewer->review_pending) {
      // The times are unsigned, so a status stamped later than `now` must give 0 and not wrap to a
      // huge value that would fail at once. Idle since 5000, the reviewer is waited for at 14999
      // and fails at 15000.
      const std::uint64_t quiet = now > reviewer->status_since ? now - reviewer->status_since : 0;
      if (quiet < kReviewerGraceMs) return wait();
      return fail("The reviewer finished without answering.");
    }
  } else if (reviewer->review_pending) {
    // A reviewer that has ended gets no grace period, unlike an idle one.
    return fail("The reviewer finished without answering.");
  }
  if (reviewer->answer && is_approval(*reviewer->answer)) return done(translate("Approved, no remarks"));
  // A missing or ended author completes the stage with a note instead of failing the run.
  if (!holder || ended(*holder)) return done(translate("The review did not reach the agent: it had already ended"));
  if (holder->busy || !idle_or_later(*holder) || holder->turns <= stage.mark) return wait();
  return done(translate("The author applied the review"));
}

StageOutcome checking(const Stage& stage, const SessionView* holder) {
  if (!holder) return fail("The agent no longer exists.");
  if (holder->busy || !idle_or_later(*holder)) return wait();
  if (!holder->check) {
    // Without a result, phase 0 asks for the check to be run on the holder; in any later phase the
    // absence is a failure, so the request is not repeated endlessly.
    if (stage.phase == 0) return {Kind::NeedCheck, std::nullopt, holder->id};
    return fail("The verification did not run: .voro/check needs approval (⌘I on the agent).");
  }
  switch (*holder->check) {
    case proto::CheckState::Running: return wait();
    case proto::CheckState::Passed: return done(translate("Passed"));
    case proto::CheckState::Failed: return fail("Stopped at the verification: it failed.");
  }
  return wait();
}

StageOutcome running(const Step& step, const Stage& stage, const SessionView* holder,
                     const std::vector<SessionView>& views, std::uint64_t now) {
  switch (step.kind) {
    case StepKind::Implement: return implementing(stage, views);
    case StepKind::Review: return reviewing(stage, holder, views, now);
    case StepKind::Check: return checking(stage, holder);
    case StepKind::Tell:
      if (!holder) return fail("The agent no longer exists.");
      return completion(*holder, stage.mark, std::nullopt);
    case StepKind::Handoff: {
      const SessionView* taker = stage.sessions.empty() ? nullptr : view_of(views, stage.sessions[0]);
      if (!taker) return fail("The agent no longer exists.");
      // The taker's turns are counted from 0, not from the stage's mark, so its first finished
      // turn is enough. It is also named the winner, which Tell leaves empty.
      return completion(*taker, 0, stage.sessions[0]);
    }
    default: return wait();  // their background job ends them
  }
}

}  // namespace

StageOutcome decide(const Run& run, const std::vector<SessionView>& views, std::uint64_t now, bool has_check) {
  if (run.state != RunState::Running) return wait();
  // Must come before the stage test: after the last step `at` is past both lists, and testing the
  // stages first would wait forever instead of finishing.
  if (run.at >= run.steps.size()) return {Kind::Finished};
  // A run with fewer stages than steps is damaged; waiting leaves it to the user.
  if (run.at >= run.stages.size()) return wait();
  const Step& step = run.steps[run.at];
  const Stage& stage = run.stages[run.at];
  const SessionView* holder = view_of(views, run.subject);
  switch (stage.state) {
    case StageState::Todo: return todo(run, step, stage, holder, views, has_check);
    case StageState::Running: return running(step, stage, holder, views, now);
    default: return wait();
  }
}

StageOutcome decide_pick(const Run& run, Judge by, const std::vector<SessionView>& views, bool has_check) {
  std::vector<proto::SessionId> copies;
  // Walks back from the step before the current one; at 3 it tries 2, 1, 0. Comparing before
  // decrementing keeps the unsigned index from wrapping, and the minimum keeps a too large `at`
  // inside the list.
  for (std::uint64_t i = std::min<std::uint64_t>(run.at, run.steps.size()); i-- > 0;) {
    if (run.steps[i].kind != StepKind::Implement) continue;
    if (i < run.stages.size()) copies = run.stages[i].sessions;
    break;
  }
  std::vector<const SessionView*> finished;
  for (const proto::SessionId& id : copies)
    if (const SessionView* v = view_of(views, id); v && !ended_badly(*v)) finished.push_back(v);
  if (finished.empty()) return fail("None of the copies finished.");
  // A sole survivor wins before the judge is considered, so neither the user nor the script is
  // consulted.
  if (finished.size() == 1) return done(translate("Only one copy finished"), finished[0]->id);
  if (by == Judge::You) return ask(translate("Pick the best copy."));
  if (!has_check) return ask(translate("No .voro/check to decide: you pick."));
  std::vector<const SessionView*> passed;
  // A copy with no result, or one still being checked, does not count as passed.
  for (const SessionView* v : finished)
    if (v->check == proto::CheckState::Passed) passed.push_back(v);
  if (passed.size() == 1) return done(translate("Picked by the verification"), passed[0]->id);
  if (passed.empty()) return ask(translate("No copy passed the verification: you pick."));
  return ask(translate("More than one passed the verification: you pick."));
}

bool is_approval(std::string_view answer) {
  if (utf8::count(answer) >= 160) return false;
  auto found = proto::find_folded(answer, "aprovado");
  if (!found) found = proto::find_folded(answer, "approved");
  // "- Approved" is found at 2 and goes on to the letter test; "Not approved" is found at 4 and is
  // refused.
  if (!found || found->first > 2) return false;
  if (found->first == 0) return true;
  // "unapproved" is no approval: the word must not continue another one.
  char32_t before = 0;
  std::size_t index = 0;
  utf8::for_each(answer, [&](const utf8::Decoded& d, std::size_t) {
    // The position is at least 1 here, because 0 has already returned, so the subtraction cannot
    // wrap.
    if (index++ == found->first - 1) before = d.value;
  });
  return !u_isalpha(static_cast<UChar32>(before));
}

}  // namespace pipeline
