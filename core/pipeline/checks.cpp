// core/pipeline/checks.cpp: the sequence rules of a pipeline.
#include "core/pipeline/checks.h"

#include "core/i18n.h"
#include "core/pipeline/texts.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace pipeline {
namespace {

using proto::AgentKind;
using i18n::translate;

// What earlier steps that passed have established.
struct Sequence {
  // Lets later texts use {plano} and bars a second Plan step.
  bool plan = false;
  bool implement = false;
  bool copies_open = false;  // copies exist that no Pick step reduced to one
  // Once set, only Notify steps are accepted.
  bool pr = false;
};

// Text made only of white space counts as absent, so a model of spaces is treated as no model.
bool blank(const std::optional<std::string>& text) { return !text || proto::trim(*text).empty(); }

bool takes_model(AgentKind kind) {
  return kind == AgentKind::Claude || kind == AgentKind::Codex || kind == AgentKind::OpenCode;
}

bool plans_or_reviews(AgentKind kind) { return kind == AgentKind::Claude || kind == AgentKind::Codex; }

bool is_ai(AgentKind kind) { return kind != AgentKind::Shell && kind != AgentKind::Custom; }

std::optional<std::string> model_fault(const Step& step) {
  if (blank(step.model)) return std::nullopt;
  if (step.kind == StepKind::Plan || step.kind == StepKind::Implement) {
    std::vector<AgentKind> tested = step.agents;
    // Only the first agent of a Plan step counts, and Claude is assumed when none is named. An
    // Implement step has each of its agents tested, and passes when it names none.
    if (step.kind == StepKind::Plan) tested = {step.agents.empty() ? AgentKind::Claude : step.agents[0]};
    for (AgentKind kind : tested)
      if (!takes_model(kind))
        return translate("%{name} cannot choose a model here.", {{"name", std::string(proto::label(kind))}});
    return std::nullopt;
  }
  return translate("«%{name}» does not use a model.", {{"name", kind_label(step.kind)}});
}

// The words between braces: {tarefa} always, {plano} after a Plan step.
std::optional<std::string> placeholder_fault(const std::optional<std::string>& text, const Sequence& seen) {
  if (!text) return std::nullopt;
  std::size_t at = 0;
  // For "{foo}", the braces are at 0 and 4, so the word is the 3 characters from position 1, and
  // it is refused as unknown. An opening brace that is never closed is taken as plain text and
  // ends the scan.
  while ((at = text->find('{', at)) != std::string::npos) {
    const std::size_t close = text->find('}', at);
    if (close == std::string::npos) break;
    const std::string word = text->substr(at + 1, close - at - 1);
    if (word == "plano" && !seen.plan)
      return translate("«{plano}» needs %{plan} before it.", {{"plan", kind_label(StepKind::Plan)}});
    if (word != "tarefa" && word != "plano")
      return translate("Unknown variable «{%{name}}»: use {tarefa} or {plano}.", {{"name", word}});
    at = close + 1;
  }
  return std::nullopt;
}

std::optional<std::string> implement_fault(const Step& step) {
  // Copies come either from a list of agents or from `count`, never from both: two agents with
  // count 1 make two copies, one agent with count 2 makes two as well, and two agents with count 2
  // are refused.
  if (step.agents.size() >= 2) {
    if (step.count >= 2) return translate("Use copies of one AI or a list of AIs, not both.");
    if (step.agents.size() > kMaxCopies) return translate("At most %{max} copies.", {{"max", kMaxCopies}});
  } else if (step.count > kMaxCopies) {
    return translate("At most %{max} copies.", {{"max", kMaxCopies}});
  }
  for (AgentKind kind : step.agents)
    if (!is_ai(kind)) return translate("Only AI agents implement in a pipeline.");
  return std::nullopt;
}

// The rules of one kind; a step that passes updates the sequence.
std::optional<std::string> kind_fault(const Step& step, Sequence& seen) {
  // Plan, Implement, Pick and Notify are settled in the first switch. The other kinds fall out of
  // it to share two preconditions, an Implement step before them and no open copies, and then meet
  // their own rules in the second switch.
  const std::string implement = kind_label(StepKind::Implement);
  switch (step.kind) {
    case StepKind::Plan:
      if (seen.plan) return translate("Only one %{plan} step per pipeline.", {{"plan", kind_label(StepKind::Plan)}});
      if (seen.implement)
        return translate("%{plan} comes before %{implement}.",
                         {{"plan", kind_label(StepKind::Plan)}, {"implement", implement}});
      if (!step.agents.empty() && !plans_or_reviews(step.agents[0]))
        return translate("Only Claude Code and Codex plan without touching anything.");
      seen.plan = true;
      return std::nullopt;
    case StepKind::Implement:
      if (seen.implement) return translate("Only one %{implement} step per pipeline.", {{"implement", implement}});
      if (auto fault = implement_fault(step)) return fault;
      // Set only after the step's own rules pass. When they fail, later steps that need an
      // Implement report faults too, but the first failed step is still the real cause.
      seen.implement = true;
      // A lone agent with count 1 leaves nothing to pick; two or more copies block the later
      // working steps until a Pick closes them.
      seen.copies_open = step.agents.size() >= 2 || step.count >= 2;
      return std::nullopt;
    case StepKind::Pick:
      // This also refuses a Pick placed before Implement and a second Pick in a row, since no
      // copies are open in either case.
      if (!seen.copies_open)
        return translate("%{pick} needs 2 copies before it.", {{"pick", kind_label(StepKind::Pick)}});
      seen.copies_open = false;
      return std::nullopt;
    case StepKind::Notify: return std::nullopt;
    default: break;
  }
  // Review, Check, Tell, Handoff and OpenPr act on the one piece of work.
  if (!seen.implement) return translate("This step needs %{implement} before it.", {{"implement", implement}});
  if (seen.copies_open) return translate("With copies, pick the best one before reviewing, checking or opening the PR.");
  switch (step.kind) {
    case StepKind::Review:
      // Without an agent the other AI reviews.
      if (!step.agents.empty() && !plans_or_reviews(step.agents[0]))
        return translate("The review only works with Claude Code or Codex for now.");
      break;
    case StepKind::Tell:
      if (blank(step.prompt)) return translate("Say what to ask.");
      break;
    case StepKind::Handoff:
      // The target has no default here, unlike the reviewer, so an empty agent list is a fault.
      if (step.agents.empty() || !is_ai(step.agents[0])) return translate("Say which AI to hand off to.");
      break;
    case StepKind::OpenPr: seen.pr = true; break;
    default: break;
  }
  return std::nullopt;
}

std::optional<std::string> step_fault(const Step& step, std::size_t index, Sequence& seen) {
  if (index == 0 && step.kind != StepKind::Plan && step.kind != StepKind::Implement)
    return translate("Start with %{a} or %{b}.",
                     {{"a", kind_label(StepKind::Plan)}, {"b", kind_label(StepKind::Implement)}});
  // A second OpenPr is refused here as well, because only Notify is exempt.
  if (seen.pr && step.kind != StepKind::Notify)
    return translate("%{pr} is the last step; only %{notify} can come after it.",
                     {{"pr", kind_label(StepKind::OpenPr)}, {"notify", kind_label(StepKind::Notify)}});
  // The order matters: kind_fault comes last because it is the one that changes `seen`, so a step
  // with a model or placeholder fault establishes nothing. It also means a Plan step's own text
  // cannot use {plano}, as the plan is recorded only after its texts are checked.
  if (auto fault = model_fault(step)) return fault;
  if (auto fault = placeholder_fault(step.prompt, seen)) return fault;
  if (auto fault = placeholder_fault(step.text, seen)) return fault;
  return kind_fault(step, seen);
}

}  // namespace

bool CheckResult::ok() const { return !whole && !first_failed_step(); }

std::optional<std::size_t> CheckResult::first_failed_step() const {
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i]) return i;
  return std::nullopt;
}

CheckResult check(const PipelineDef& pipeline) {
  CheckResult result;
  if (pipeline.steps.empty()) {
    result.whole = translate("The pipeline needs at least one step.");
    return result;
  }
  Sequence seen;
  // Checking goes on after a fault, so `steps` has one entry per pipeline step at the same index,
  // empty where the step passed.
  for (std::size_t i = 0; i < pipeline.steps.size(); ++i) result.steps.push_back(step_fault(pipeline.steps[i], i, seen));
  // The agent limit is judged only when each step passed, so `whole` and a step fault are not
  // reported together.
  if (!result.first_failed_step() && agent_count(pipeline.steps) > kMaxAgents)
    result.whole = translate("At most %{max} agents per pipeline.", {{"max", kMaxAgents}});
  return result;
}

std::optional<std::string> check_edited(const PipelineDef& pipeline) {
  if (proto::trim(pipeline.name).empty()) return translate("Give the pipeline a name.");
  if (utf8::count(pipeline.name) > kMaxNameChars)
    return translate("The name is over %{max} letters.", {{"max", kMaxNameChars}});
  const CheckResult result = check(pipeline);
  // A step's fault goes first. `whole` is left for the pipeline without steps and the one with too
  // many agents, and is empty when all is well.
  if (auto i = result.first_failed_step()) return result.steps[*i];
  return result.whole;
}

}  // namespace pipeline
