// How pipelines, steps and runs read, and the prompts agents are given.
#include <gtest/gtest.h>

#include "core/pipeline/texts.h"
#include "tests/support/lang.h"

namespace {

using pipeline::Judge;
using pipeline::PipelineDef;
using pipeline::RunState;
using pipeline::Step;
using pipeline::StepKind;
using proto::AgentKind;

// Fields not set here keep the defaults of Step, so each test sets only what it checks.
Step step(StepKind kind, std::vector<AgentKind> agents = {}, std::uint8_t count = 1) {
  Step s;
  s.kind = kind;
  s.agents = std::move(agents);
  s.count = count;
  return s;
}

TEST(PipelineSummary, PhrasesAndTheAgentCount) {
  Step pick = step(StepKind::Pick);
  pick.by = Judge::Check;
  // Five agents: one plans, three copies of Codex implement and one reviews. The pick by
  // verification and the PR add none.
  const PipelineDef def{"p", "P", std::nullopt,
                        {step(StepKind::Plan), step(StepKind::Implement, {AgentKind::Codex}, 3), pick,
                         step(StepKind::Review), step(StepKind::OpenPr)}};
  EXPECT_EQ("Claude plans · Codex does it ×3 · the verification picks · another AI reviews · PR · 5 agents",
            pipeline::summary(def, AgentKind::Claude));
  EXPECT_EQ("", pipeline::summary(PipelineDef{}, AgentKind::Claude));
  // A count of 0 still means one agent, the fallback passed to summary, and the phrase has no ×0.
  // Notify adds nobody to the total.
  const PipelineDef one{"p", "P", std::nullopt, {step(StepKind::Implement, {}, 0), step(StepKind::Notify)}};
  EXPECT_EQ("Grok Build does it · notifies · 1 agent", pipeline::summary(one, AgentKind::Grok));
  // With no step that starts an agent, the agent count is left out instead of reading "0 agents".
  const PipelineDef tell{"p", "P", std::nullopt, {step(StepKind::Tell)}};
  EXPECT_EQ("Asks for more", pipeline::summary(tell, AgentKind::Claude));
}

TEST(PipelineSummary, TranslatedWithTheFirstLetterUpperCased) {
  // Two agents in one step with a count of 1 make two agents, and Spanish uses the plural verb for
  // them.
  const PipelineDef def{"p", "P", std::nullopt,
                        {step(StepKind::Implement, {AgentKind::Claude, AgentKind::Codex}), step(StepKind::Pick)}};
  EXPECT_EQ("Claude y Codex lo hacen · tú eliges · 2 agentes",
            test_support::in_lang(i18n::Lang::Es, [&] { return pipeline::summary(def, AgentKind::Claude); }));
  // The first character, not the first byte, is raised. ß becomes two letters, and é takes two
  // bytes in UTF-8.
  EXPECT_EQ("SSx", pipeline::upper_first("ßx"));
  EXPECT_EQ("Ése", pipeline::upper_first("ése"));
}

TEST(PipelineStepTitle, EveryKind) {
  Step tell = step(StepKind::Tell);
  // A prompt of blanks counts as no prompt, so the title falls back to the general phrase.
  tell.prompt = "   ";
  Step long_tell = step(StepKind::Tell);
  // The prompt is trimmed before it is measured. Its 60 letters become 49 and "…", so 50
  // characters are shown.
  long_tell.prompt = "  " + std::string(60, 'x') + " ";
  Step notify = step(StepKind::Notify);
  notify.text = " Done ";
  Step ready_pr = step(StepKind::OpenPr);
  // Both PR steps set draft explicitly, so neither title depends on the default.
  ready_pr.draft = false;
  Step draft_pr = ready_pr;
  draft_pr.draft = true;
  struct Case { Step step; std::string title; };
  // Claude is the fallback for steps that name no agent. Review and Handoff don't use it as the
  // one who acts: the first says "The other AI" and the second goes to Codex.
  const Case cases[] = {
      {step(StepKind::Plan), "Plan with Claude"},
      {step(StepKind::Implement), "Implement with Claude"},
      {step(StepKind::Implement, {}, 2), "Implement with Claude ×2"},
      {step(StepKind::Implement, {AgentKind::Claude, AgentKind::Codex, AgentKind::Muse}),
       "Implement with Claude, Codex and Muse Code"},
      {step(StepKind::Review), "The other AI reviews"},
      {step(StepKind::Review, {AgentKind::Codex}), "Codex reviews"},
      {step(StepKind::Check), "Project verification"},
      {tell, "Ask for something"},
      {long_tell, "Ask: «" + std::string(49, 'x') + "…»"},
      {step(StepKind::Handoff), "Hand off to Codex"},
      {ready_pr, "Open PR"},
      {draft_pr, "Open draft PR"},
      {notify, "Notify me: «Done»"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.title, pipeline::step_title(c.step, AgentKind::Claude));
}

TEST(PipelineRunStatus, ByState) {
  pipeline::Run run;
  run.steps = {step(StepKind::Implement), step(StepKind::Review, {AgentKind::Codex}), step(StepKind::Check),
               step(StepKind::OpenPr), step(StepKind::Notify)};
  run.stages.resize(5);
  // run.at counts from 0 and the text from 1, so 1 reads as 2/5.
  run.at = 1;
  EXPECT_EQ("Codex reviews (2/5)", pipeline::run_status(run));
  // One past the last step, where there is no stage or step to read. The status must come from the
  // state alone.
  run.at = 5;
  EXPECT_EQ("Finishing", pipeline::run_status(run));
  run.state = RunState::Failed;
  EXPECT_EQ("Needs you", pipeline::run_status(run));
  run.at = 2;
  // A note that is set but empty is shown as it is. "Needs you" above came from a run with no
  // stage at its position.
  run.stages[2].note = "";
  EXPECT_EQ("", pipeline::run_status(run));
  run.state = RunState::Waiting;
  run.stages[2].note = "Pick the best copy.";
  EXPECT_EQ("Pick the best copy.", pipeline::run_status(run));
  // The note of stage 2 is still set, but a finished run no longer shows it.
  run.state = RunState::Done;
  EXPECT_EQ("Run ready", pipeline::run_status(run));
  run.pr = "https://example.invalid/pr/1";
  EXPECT_EQ("Ready · PR open", pipeline::run_status(run));
  // The PR address is still set here, and a stopped run doesn't mention it.
  run.state = RunState::Stopped;
  EXPECT_EQ("Run ended", pipeline::run_status(run));
}

TEST(PipelinePrompts, PlaceholdersAndThePlan) {
  Step implement = step(StepKind::Implement);
  // Task and plan are both trimmed, and a step without a prompt of its own gets the plan after a
  // blank line. A plan of blanks, as in the next check, adds nothing.
  EXPECT_EQ("fix it\n\nFollow this plan:\n1. look", pipeline::work_prompt(implement, "  fix it ", " 1. look \n"));
  EXPECT_EQ("fix it", pipeline::work_prompt(implement, "fix it", "   "));
  // The known placeholders are filled, {plano} with nothing when there is no plan. A name that
  // isn't known stays in the text with its braces.
  implement.prompt = "Do {tarefa} by {plano}; keep {other}";
  EXPECT_EQ("Do fix it by ; keep {other}", pipeline::work_prompt(implement, " fix it ", std::nullopt));
  EXPECT_EQ("Plan how to do the task below without changing any file. Answer with the steps, the files involved "
            "and the risks.\n\nTask: t",
            pipeline::planning_prompt(step(StepKind::Plan), " t "));
}

TEST(PipelineAgentForModel, EachCliTakesTheModelItsWay) {
  EXPECT_EQ((std::vector<std::string>{"--model", "opus"}), pipeline::agent_for_model(AgentKind::Claude, " opus ").args);
  EXPECT_EQ((std::vector<std::string>{"-m", "o3"}), pipeline::agent_for_model(AgentKind::Codex, "o3").args);
  // OpenCode gets the model in a field of the spec, so its arguments must stay empty.
  const proto::AgentSpec open = pipeline::agent_for_model(AgentKind::OpenCode, "x/y");
  EXPECT_TRUE(open.args.empty());
  EXPECT_EQ("x/y", open.openrouter_model);
  EXPECT_TRUE(pipeline::agent_for_model(AgentKind::Claude, "  ").args.empty());
  // Amp ignores the model: the spec equals one built from the kind alone.
  EXPECT_EQ(proto::AgentSpec{AgentKind::Amp}, pipeline::agent_for_model(AgentKind::Amp, "m"));
}

}  // namespace
