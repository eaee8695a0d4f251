// core/pipeline/texts.h: how pipelines, their steps and their runs read to
// people (step labels, step phrases, the one-line summary, step titles, the
// run status line) and the texts typed to agents (work and planning prompts
// with their placeholders). Texts for people are in the current language;
// texts for agents are English. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/create_request.h"
#include "core/proto/pipeline_def.h"

namespace pipeline {

// The step word of a pipeline file ("plan", "open_pr", ...), compared exactly.
std::optional<StepKind> step_kind_from_word(std::string_view word);
// The other way: the file's word of a step kind.
std::string_view step_word(StepKind kind);
// "Plan", "Pick the best", "Open PR", ...
std::string kind_label(StepKind kind);

// Short names of agents, not translated: "Claude", "Codex", "Terminal", ...
std::string agent_name(proto::AgentKind kind);
std::vector<std::string> agent_names(const std::vector<proto::AgentKind>& kinds);
// "", "a", "a and b", "a, b and c".
std::string join_list(const std::vector<std::string>& texts);

// The lower-case phrase of one step in a listing: "Codex does it ×2".
std::string step_phrase(const Step& step, proto::AgentKind default_agent);
// The steps' phrases and the number of agents, joined by " · ", the first
// character upper-cased; "" for a pipeline without steps.
std::string summary(const PipelineDef& pipeline, proto::AgentKind default_agent);
// A step as a run's stage shows it: "Implement with Codex ×2", "Ask: «…»".
std::string step_title(const Step& step, proto::AgentKind default_agent);
// The status line of a run: its current step with its place ("Review (3/5)"),
// the note of a stage that waits or failed, or a word for a finished run.
std::string run_status(const Run& run);
// The pipeline a run executes: its slug, name and steps.
PipelineDef run_pipeline(const Run& run);

// Agents counted the way the limits and the summary count them: one per
// Plan, Review and Handoff step, the copies of an Implement step.
std::size_t agent_count(const std::vector<Step>& steps);

// "Open the PR (ready for review)?"
std::string pr_question();
// "2 of 3 finished"
std::string finished_text(std::size_t n, std::size_t total);

// `template` with every "{tarefa}" replaced by the trimmed task and every
// "{plano}" by the trimmed plan (or nothing); other braces stay.
std::string fill_placeholders(std::string_view template_text, std::string_view task,
                              const std::optional<std::string>& plan);
// What an implementing agent is given: the step's own prompt filled in, else
// the task followed by the plan, else the task.
std::string work_prompt(const Step& step, std::string_view task, const std::optional<std::string>& plan);
// What a planning agent is given: the step's prompt, else the fixed planning
// request, with the task filled in.
std::string planning_prompt(const Step& step, std::string_view task);
// The agent choice of a step agent, carrying the step's model the way its CLI takes one.
proto::AgentSpec agent_for_model(proto::AgentKind kind, const std::optional<std::string>& model);

// `text` with its first character upper-cased by the full Unicode mapping
// ("ß" becomes "SS"); the rest unchanged.
std::string upper_first(std::string_view text);

}  // namespace pipeline
