// core/pipeline/texts.cpp: the texts of pipelines, steps, runs and prompts.
#include "core/pipeline/texts.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace pipeline {
namespace {

using proto::AgentKind;
using i18n::translate;

// One row ties a step kind to its word in pipeline files and to the English label that kind_label
// hands to translate.
struct KindRow {
  std::string_view word;
  StepKind kind;
  std::string_view label;
};

// The rows must stand in the numeric order of StepKind, because step_word and kind_label use the
// enum value as an index. step_kind_from_word searches by word, so it would still work with rows
// out of order and not reveal the mistake.
constexpr std::array<KindRow, 9> kKinds{{
    {"plan", StepKind::Plan, "Plan"},
    {"implement", StepKind::Implement, "Implement"},
    {"pick", StepKind::Pick, "Pick the best"},
    {"review", StepKind::Review, "Review"},
    {"check", StepKind::Check, "Check"},
    {"tell", StepKind::Tell, "Ask for something"},
    {"handoff", StepKind::Handoff, "Hand off"},
    {"open_pr", StepKind::OpenPr, "Open PR"},
    {"notify", StepKind::Notify, "Notify me"},
}};

// The first agent of a step, or `fallback` when it names none.
AgentKind first_or(const Step& step, AgentKind fallback) { return step.agents.empty() ? fallback : step.agents[0]; }

// The fallback depends on the step: Claude for Plan, Codex for Handoff and the caller's default
// agent for Implement.
std::string first_name(const Step& step, AgentKind fallback) { return agent_name(first_or(step, fallback)); }

// A user's text inside a title: trimmed and cut to 50 characters.
std::string quoted_text(const std::optional<std::string>& text) {
  return proto::truncate(proto::trim(text.value_or("")), 50);
}

// A text of blanks alone counts as missing, so titles and prompts take their fallback instead of
// showing an empty quotation.
bool has_text(const std::optional<std::string>& text) { return text && !proto::trim(*text).empty(); }

// The search goes on after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop ends. `from` must not be empty; the callers here pass fixed
// placeholders.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<StepKind> step_kind_from_word(std::string_view word) {
  for (const KindRow& row : kKinds)
    if (row.word == word) return row.kind;
  return std::nullopt;
}

std::string_view step_word(StepKind kind) { return kKinds[static_cast<std::size_t>(kind)].word; }

std::string kind_label(StepKind kind) { return translate(kKinds[static_cast<std::size_t>(kind)].label); }

// Claude gets its short name here; the other kinds use their proto label as it is.
std::string agent_name(AgentKind kind) {
  return kind == AgentKind::Claude ? std::string("Claude") : std::string(proto::label(kind));
}

std::vector<std::string> agent_names(const std::vector<AgentKind>& kinds) {
  std::vector<std::string> out;
  for (AgentKind kind : kinds) out.push_back(agent_name(kind));
  return out;
}

std::string join_list(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  if (texts.size() == 1) return texts[0];
  std::string init;
  // The last text is kept out of this loop for the translated pattern: "a", "b", "c" gives init
  // "a, b" and last "c", hence "a, b and c" in English. The commas are the same in every language.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) init += (i ? ", " : "") + texts[i];
  return translate("%{init} and %{last}", {{"init", init}, {"last", texts.back()}});
}

std::string step_phrase(const Step& step, AgentKind default_agent) {
  switch (step.kind) {
    case StepKind::Plan: return translate("%{cli} plans", {{"cli", first_name(step, AgentKind::Claude)}});
    case StepKind::Implement:
      // Two or more named agents win over `count`, which matters only when the step names one
      // agent or none. agent_count and step_title choose in the same order, so phrase, title and
      // total agree.
      if (step.agents.size() >= 2) return translate("%{names} do it", {{"names", join_list(agent_names(step.agents))}});
      if (step.count >= 2)
        return translate("%{cli} does it ×%{n}", {{"cli", first_name(step, default_agent)}, {"n", step.count}});
      return translate("%{cli} does it", {{"cli", first_name(step, default_agent)}});
    case StepKind::Pick: return translate(step.by == Judge::Check ? "the verification picks" : "you pick");
    case StepKind::Review:
      if (step.agents.empty()) return translate("another AI reviews");
      return translate("%{cli} reviews it", {{"cli", agent_name(step.agents[0])}});
    case StepKind::Check: return translate("verification");
    case StepKind::Tell: return translate("asks for more");
    case StepKind::Handoff: return translate("%{cli} takes over", {{"cli", first_name(step, AgentKind::Codex)}});
    case StepKind::OpenPr: return "PR";
    case StepKind::Notify: return translate("notifies");
  }
  // Reached only by a value that none of the cases covers.
  return {};
}

// Steps that start no agent add nothing. For example, Plan, Implement with a count of 3, Review
// and Notify give 1 + 3 + 1 + 0 = 5.
std::size_t agent_count(const std::vector<Step>& steps) {
  std::size_t n = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case StepKind::Plan:
      case StepKind::Review:
      case StepKind::Handoff: n += 1; break;
      case StepKind::Implement:
        // A count of 0 still means one agent, just as step_phrase words any count below 2 as a
        // single agent.
        n += step.agents.size() >= 2 ? step.agents.size() : std::max<std::size_t>(step.count, 1);
        break;
      default: break;
    }
  }
  return n;
}

// Plan followed by Implement with Codex and a count of 2 reads "Claude plans · Codex does it ×2 ·
// 3 agents" in English.
std::string summary(const PipelineDef& pipeline, AgentKind default_agent) {
  std::string out;
  for (const Step& step : pipeline.steps) out += (out.empty() ? "" : " · ") + step_phrase(step, default_agent);
  const std::size_t agents = agent_count(pipeline.steps);
  // With no agents neither line adds anything, which also keeps the summary of an empty pipeline
  // empty.
  if (agents == 1) out += " · " + translate("1 agent");
  if (agents >= 2) out += " · " + translate("%{n} agents", {{"n", agents}});
  return upper_first(out);
}

std::string step_title(const Step& step, AgentKind default_agent) {
  switch (step.kind) {
    case StepKind::Plan: return translate("Plan with %{cli}", {{"cli", first_name(step, AgentKind::Claude)}});
    case StepKind::Implement:
      if (step.agents.size() >= 2)
        return translate("Implement with %{names}", {{"names", join_list(agent_names(step.agents))}});
      if (step.count >= 2)
        return translate("Implement with %{cli} ×%{n}", {{"cli", first_name(step, default_agent)}, {"n", step.count}});
      return translate("Implement with %{cli}", {{"cli", first_name(step, default_agent)}});
    case StepKind::Pick:
      return translate(step.by == Judge::Check ? "The verification picks the best" : "You pick the best");
    case StepKind::Review:
      if (step.agents.empty()) return translate("The other AI reviews");
      return translate("%{cli} reviews", {{"cli", agent_name(step.agents[0])}});
    case StepKind::Check: return translate("Project verification");
    case StepKind::Tell:
      if (!has_text(step.prompt)) return translate("Ask for something");
      return translate("Ask: «%{text}»", {{"text", quoted_text(step.prompt)}});
    case StepKind::Handoff: return translate("Hand off to %{cli}", {{"cli", first_name(step, AgentKind::Codex)}});
    case StepKind::OpenPr: return translate(step.draft ? "Open draft PR" : "Open PR");
    case StepKind::Notify:
      if (!has_text(step.text)) return translate("Notify me");
      return translate("Notify me: «%{text}»", {{"text", quoted_text(step.text)}});
  }
  return {};
}

// The members are set by position, so this line depends on the field order of PipelineDef. The
// third one is left unset rather than taken from the run.
PipelineDef run_pipeline(const Run& run) { return PipelineDef{run.slug, run.name, std::nullopt, run.steps}; }

std::string run_status(const Run& run) {
  const std::uint64_t steps = run.steps.size();
  switch (run.state) {
    case RunState::Running:
      // A running run can have moved past its last step; this test also guards the index into
      // `steps` on the next line.
      if (run.at >= steps) return translate("Finishing");
      // `at` counts from zero, people from one: at 2 of 5 steps shows "(3/5)".
      return step_title(run.steps[run.at], run.default_agent) + " (" + std::to_string(run.at + 1) + "/" +
             std::to_string(steps) + ")";
    case RunState::Waiting:
    case RunState::Failed:
      // `stages` is checked against its own size, not that of `steps`. A note is shown as stored,
      // without translation.
      if (run.at < run.stages.size() && run.stages[run.at].note) return *run.stages[run.at].note;
      return translate("Needs you");
    case RunState::Done: return translate(run.pr ? "Ready · PR open" : "Run ready");
    case RunState::Stopped: return translate("Run ended");
  }
  return {};
}

std::string pr_question() { return translate("Open the PR (ready for review)?"); }

std::string finished_text(std::size_t n, std::size_t total) {
  return translate("%{n} of %{total} finished", {{"n", n}, {"total", total}});
}

// The task goes in before the plan, so a "{plano}" inside the task is filled by the second pass,
// while a "{tarefa}" inside the plan stays.
std::string fill_placeholders(std::string_view template_text, std::string_view task,
                              const std::optional<std::string>& plan) {
  std::string out(template_text);
  replace_all(out, "{tarefa}", proto::trim(task));
  replace_all(out, "{plano}", plan ? proto::trim(*plan) : std::string_view());
  return out;
}

// A step's own prompt replaces the whole default text, so the plan then reaches the agent only
// through "{plano}". Without a prompt, the plan is appended under a fixed heading.
std::string work_prompt(const Step& step, std::string_view task, const std::optional<std::string>& plan) {
  if (has_text(step.prompt)) return fill_placeholders(*step.prompt, task, plan);
  const std::string trimmed(proto::trim(task));
  if (has_text(plan)) return trimmed + "\n\nFollow this plan:\n" + std::string(proto::trim(*plan));
  return trimmed;
}

std::string planning_prompt(const Step& step, std::string_view task) {
  const std::string base = has_text(step.prompt) ? *step.prompt
                                                 : std::string(
                                                       "Plan how to do the task below without changing any file. "
                                                       "Answer with the steps, the files involved and the risks.\n\n"
                                                       "Task: {tarefa}");
  // There is no plan yet at this stage, so a "{plano}" in the step's prompt becomes nothing.
  return fill_placeholders(base, task, std::nullopt);
}

// Claude and Codex take the model as two command arguments, OpenCode through its own field, and
// for other kinds the model is ignored. A missing or blank model leaves only the kind set.
proto::AgentSpec agent_for_model(AgentKind kind, const std::optional<std::string>& model) {
  proto::AgentSpec spec;
  spec.kind = kind;
  const std::string_view chosen = model ? proto::trim(*model) : std::string_view();
  if (chosen.empty()) return spec;
  if (kind == AgentKind::Claude) spec.args = {"--model", std::string(chosen)};
  if (kind == AgentKind::Codex) spec.args = {"-m", std::string(chosen)};
  if (kind == AgentKind::OpenCode) spec.openrouter_model = std::string(chosen);
  return spec;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const utf8::Decoded first = utf8::decode(text);
  icu::UnicodeString upper(static_cast<UChar32>(first.value));
  // The root locale keeps the result independent of the system language; under Turkish rules "i"
  // would become a dotted capital.
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  // `first.size` is the byte length of the decoded character, so a two-byte "é" is dropped whole
  // before the rest is appended.
  out.append(text.substr(first.size));
  return out;
}

}  // namespace pipeline
