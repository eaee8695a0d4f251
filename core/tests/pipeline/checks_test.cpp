// The sequence rules of a pipeline, and of one built outside a file.
#include <gtest/gtest.h>

#include "core/pipeline/checks.h"

namespace {

using pipeline::Judge;
using pipeline::PipelineDef;
using pipeline::Step;
using pipeline::StepKind;
using proto::AgentKind;

// Builds a step with nothing set that a rule might object to: no model, no prompt, one copy. A row
// that expects an error therefore breaks the rule it is named after and not some other one by
// accident. An empty agent list with a count is valid for Implement, as the rows with four copies
// show.
Step step(StepKind kind, std::vector<AgentKind> agents = {}, std::uint8_t count = 1) {
  Step s;
  s.kind = kind;
  s.agents = std::move(agents);
  s.count = count;
  s.draft = true;
  return s;
}

// Takes the step by value and hands back the changed copy, so a shared constant can be wrapped
// inside a table row without altering it for the rows below.
Step with_prompt(Step s, std::string prompt) {
  s.prompt = std::move(prompt);
  return s;
}

Step with_model(Step s, std::string model) {
  s.model = std::move(model);
  return s;
}

// The first step message, else the whole-pipeline one, else "ok".
std::string first_message(std::vector<Step> steps) {
  // The slug and the name are filled in here, so whatever message comes back is about the steps
  // and not about the name.
  const pipeline::CheckResult result = pipeline::check(PipelineDef{"p", "P", std::nullopt, std::move(steps)});
  // A failing step wins over a message about the whole pipeline, so a row that expects a
  // whole-pipeline text also proves that no single step was refused. The index counts from zero: a
  // review placed after one Implement is "step 1".
  if (auto i = result.first_failed_step()) return "step " + std::to_string(*i) + ": " + *result.steps[*i];
  return result.whole.value_or("ok");
}

TEST(PipelineCheck, SequenceRules) {
  const Step implement = step(StepKind::Implement, {AgentKind::Codex});
  // A list of two different agents means two copies while count stays 1. That is enough for Pick,
  // and it makes a review without a Pick an error.
  const Step pair = step(StepKind::Implement, {AgentKind::Claude, AgentKind::Codex});
  const Step review = step(StepKind::Review, {AgentKind::Claude});
  const Step pick = step(StepKind::Pick);
  const Step open_pr = step(StepKind::OpenPr);
  const Step notify = step(StepKind::Notify);
  struct Case { const char* name; std::vector<Step> steps; const char* expect; };
  // Several rows come in pairs on both sides of a limit. Plan, four copies, a review and one
  // handoff make 1 + 4 + 1 + 1 = 7 agents; a second handoff makes 8 and still passes; a third
  // makes 9 and is refused for the pipeline as a whole, with no step to blame. Pick adds nothing
  // to that sum. A model of blanks counts as no model, while a prompt of blanks counts as a
  // missing one. A lone brace is plain text, but a closed pair is read as a variable, even when
  // empty.
  const Case cases[] = {
      {"no steps", {}, "The pipeline needs at least one step."},
      {"review first", {review}, "step 0: Start with Plan or Implement."},
      {"notify first", {notify}, "step 0: Start with Plan or Implement."},
      {"notify after the PR", {implement, open_pr, notify}, "ok"},
      {"check after the PR", {implement, open_pr, step(StepKind::Check)},
       "step 2: Open PR is the last step; only Notify me can come after it."},
      {"copies reviewed", {pair, review},
       "step 1: With copies, pick the best one before reviewing, checking or opening the PR."},
      {"copies picked", {pair, pick, review}, "ok"},
      {"two copies of one", {step(StepKind::Implement, {AgentKind::Codex}, 2), pick}, "ok"},
      {"pick of one copy", {implement, pick}, "step 1: Pick the best needs 2 copies before it."},
      {"list and count", {step(StepKind::Implement, {AgentKind::Claude, AgentKind::Codex}, 2)},
       "step 0: Use copies of one AI or a list of AIs, not both."},
      {"five agents",
       {step(StepKind::Implement,
             {AgentKind::Claude, AgentKind::Codex, AgentKind::Amp, AgentKind::Grok, AgentKind::Muse})},
       "step 0: At most 4 copies."},
      {"shell implements", {step(StepKind::Implement, {AgentKind::Shell})},
       "step 0: Only AI agents implement in a pipeline."},
      {"plan after implement", {implement, step(StepKind::Plan)}, "step 1: Plan comes before Implement."},
      {"opencode plans", {with_model(step(StepKind::Plan, {AgentKind::OpenCode}), "m")},
       "step 0: Only Claude Code and Codex plan without touching anything."},
      {"amp plans with a model", {with_model(step(StepKind::Plan, {AgentKind::Amp}), "m")},
       "step 0: Amp cannot choose a model here."},
      {"review with a model", {implement, with_model(review, "m")}, "step 1: «Review» does not use a model."},
      {"blank model ignored", {implement, with_model(review, "  ")}, "ok"},
      {"plano without a plan", {implement, with_prompt(step(StepKind::Tell), "see {plano}")},
       "step 1: «{plano}» needs Plan before it."},
      {"plano after a plan", {step(StepKind::Plan), implement, with_prompt(step(StepKind::Tell), "see {plano}")}, "ok"},
      {"unknown word", {implement, with_prompt(step(StepKind::Tell), "{tarefa} and {task}")},
       "step 1: Unknown variable «{task}»: use {tarefa} or {plano}."},
      {"empty braces", {implement, with_prompt(step(StepKind::Tell), "{}")},
       "step 1: Unknown variable «{}»: use {tarefa} or {plano}."},
      {"lone brace", {implement, with_prompt(step(StepKind::Tell), "a { b")}, "ok"},
      {"blank tell", {implement, with_prompt(step(StepKind::Tell), "  ")}, "step 1: Say what to ask."},
      {"review before implement", {step(StepKind::Plan), review}, "step 1: This step needs Implement before it."},
      {"review by amp", {implement, step(StepKind::Review, {AgentKind::Amp})},
       "step 1: The review only works with Claude Code or Codex for now."},
      {"handoff to nobody", {implement, step(StepKind::Handoff)}, "step 1: Say which AI to hand off to."},
      {"seven agents",
       {step(StepKind::Plan), step(StepKind::Implement, {}, 4), pick, review, step(StepKind::Handoff, {AgentKind::Codex})},
       "ok"},
      {"eight agents",
       {step(StepKind::Plan), step(StepKind::Implement, {}, 4), pick, review, step(StepKind::Handoff, {AgentKind::Codex}),
        step(StepKind::Handoff, {AgentKind::Codex})},
       "ok"},
      {"nine agents",
       {step(StepKind::Plan), step(StepKind::Implement, {}, 4), pick, review, step(StepKind::Handoff, {AgentKind::Codex}),
        step(StepKind::Handoff, {AgentKind::Codex}), step(StepKind::Handoff, {AgentKind::Codex})},
       "At most 8 agents per pipeline."},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expect, first_message(c.steps));
  }
}

TEST(PipelineCheck, EditedPipelinesCheckTheirNameFirst) {
  // Both the name and the first step are wrong here, and the name's message is the one returned.
  PipelineDef def{"p", " ", std::nullopt, {step(StepKind::Review, {AgentKind::Claude})}};
  EXPECT_EQ("Give the pipeline a name.", pipeline::check_edited(def));
  // The limit counts letters and not bytes. Here 59 + 2 = 61 letters is one too many; the next
  // name has 58 + 2 = 60 letters and passes, although its two accented letters take it to 62 bytes
  // in UTF-8.
  def.name = std::string(59, 'a') + "çç";
  EXPECT_EQ("The name is over 60 letters.", pipeline::check_edited(def));
  def.name = std::string(58, 'a') + "çç";
  // With the name accepted, the step's message comes through, without the step number that the
  // helper above adds for the table.
  EXPECT_EQ("Start with Plan or Implement.", pipeline::check_edited(def));
  def.steps = {step(StepKind::Implement)};
  // An empty optional means there is nothing to correct, so a caller can test the result itself.
  EXPECT_EQ(std::nullopt, pipeline::check_edited(def));
}

}  // namespace
