// The pilot's own decisions: who reviews, how far a run got with its proofs,
// and the texts it builds from its input.
#include "core/pilot/runner.h"

#include <gtest/gtest.h>

namespace {

using pilot::PilotVerdict;
using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;
using proto::AgentKind;

// The result is an agent even when no suitable one is installed: claude with just cursor installed
// still yields codex. Cursor is not picked in any row, not even for its own work, so with cursor
// and codex installed the review goes to codex.
TEST(PilotReviewer, TheOtherCliFirstThenItselfThenClaudeThenCodex) {
  const AgentKind claude = AgentKind::Claude, codex = AgentKind::Codex, cursor = AgentKind::Cursor;
  struct Case {
    AgentKind implementer;
    std::vector<AgentKind> installed;
    AgentKind want;
  } cases[] = {
      {claude, {claude, codex}, codex},
      {claude, {claude}, claude},
      {codex, {claude, codex}, claude},
      {codex, {codex}, codex},
      {cursor, {cursor, claude, codex}, claude},
      {cursor, {cursor, codex}, codex},
      {cursor, {cursor}, claude},   // nothing fits: the preferred one all the same
      {claude, {cursor}, codex},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, pilot::reviewer_for(c.implementer, c.installed))
        << proto::label(c.implementer) << " / " << c.installed.size();
  }
}

// Adds one step and one stage per pair, so both lists keep the same length and an index means the
// same position in each. The kind goes into the step, the state into the stage.
pipeline::Run run_of(RunState state, std::vector<std::pair<StepKind, StageState>> stages, std::uint64_t at = 0,
                     std::optional<std::string> note = {}) {
  pipeline::Run run;
  run.state = state;
  run.at = at;
  for (auto [kind, stage] : stages) {
    pipeline::Step step;
    step.kind = kind;
    run.steps.push_back(step);
    pipeline::Stage s;
    s.state = stage;
    run.stages.push_back(s);
  }
  // A row may set the position past the last stage on purpose; the bounds check then drops the
  // note instead of writing outside the list.
  if (note && at < run.stages.size()) run.stages[at].note = note;
  return run;
}

TEST(PilotRunVerdict, ByTheRunsStateAndItsSkippedProofs) {
  // Three stages, so position 1 is the review and position 3 is the first one past the end.
  const std::vector<std::pair<StepKind, StageState>> all_done = {
      {StepKind::Implement, StageState::Done}, {StepKind::Review, StageState::Done}, {StepKind::Check, StageState::Done}};
  // Skipped proofs matter once the run is Done; a running or waiting run gives no verdict even
  // with every stage done. When review and check are both skipped, the review, which comes first,
  // gives the reason. A failed run quotes the note of the stage it stands at, and without a note
  // or a valid stage it uses the general text.
  struct Case {
    const char* what;
    pipeline::Run run;
    PilotVerdict want;
  } cases[] = {
      {"running", run_of(RunState::Running, all_done), PilotVerdict::none()},
      {"waiting", run_of(RunState::Waiting, all_done), PilotVerdict::none()},
      {"done with every proof", run_of(RunState::Done, all_done), PilotVerdict::merge_check_pending()},
      {"check skipped",
       run_of(RunState::Done, {{StepKind::Implement, StageState::Done}, {StepKind::Review, StageState::Done},
                               {StepKind::Check, StageState::Skipped}}),
       PilotVerdict::held("No verification (.voro/check), the pilot does not deliver")},
      {"review skipped first",
       run_of(RunState::Done, {{StepKind::Review, StageState::Skipped}, {StepKind::Check, StageState::Skipped}}),
       PilotVerdict::held("The cross-review did not happen")},
      {"an implement stage skipped is no proof missing",
       run_of(RunState::Done, {{StepKind::Implement, StageState::Skipped}}), PilotVerdict::merge_check_pending()},
      {"failed: the note without its trailing dots",
       run_of(RunState::Failed, all_done, 1, "tests failed..."), PilotVerdict::held("tests failed")},
      {"failed without a note", run_of(RunState::Failed, all_done, 1), PilotVerdict::held("A stage failed")},
      {"failed past the last stage", run_of(RunState::Failed, all_done, 3), PilotVerdict::held("A stage failed")},
      {"stopped", run_of(RunState::Stopped, all_done),
       PilotVerdict::held("The pilot pipeline was stopped before the proofs")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, pilot::run_verdict(c.run)) << c.what;
}

TEST(PilotTexts, ModelTitleAndPauseReason) {
  EXPECT_EQ("opus", pilot::model_of({"--effort", "high", "--model", "opus"}));
  // Only the long flag counts, and it needs a value after it, so a trailing --model gives nothing.
  EXPECT_EQ(std::nullopt, pilot::model_of({"-m", "opus"}));
  EXPECT_EQ(std::nullopt, pilot::model_of({"--model"}));
  EXPECT_EQ("Task", pilot::task_title(std::nullopt));
  // The leading blank line is passed over, and the title is the first line with text, trimmed at
  // both ends.
  EXPECT_EQ("Fix the login", pilot::task_title("\n  Fix the login  \nand more"));
  // Eighty letters become 59 plus the ellipsis, 60 characters in all, though more bytes, as the
  // ellipsis takes three in UTF-8.
  EXPECT_EQ(std::string(59, 'a') + "…", pilot::task_title(std::string(80, 'a')));
  EXPECT_EQ("Daily limit reached", pilot::upper_first("daily limit reached"));
  // The first letter takes two bytes in UTF-8, so changing the first byte alone would not do.
  EXPECT_EQ("Év", pilot::upper_first("év"));
  EXPECT_EQ("20 starts", pilot::upper_first("20 starts"));
  // Empty input has no first character to read and must come back empty.
  EXPECT_EQ("", pilot::upper_first(""));
}

}  // namespace
