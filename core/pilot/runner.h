// core/pilot/runner.h: the pilot's decisions that need nothing but their
// input: who reviews a task's work, which model the task asks for, how far a
// pipeline run got with its proofs, the title a notice gives a task, and the
// pause reason made from the daily allowance's refusal. Texts are in the
// current language. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/pilot_verdict.h"
#include "core/proto/pipeline.h"
#include "core/proto/session_parts.h"

namespace pilot {

// The model a task's agent arguments name: the argument after "--model".
std::optional<std::string> model_of(const std::vector<std::string>& args);

// The agent CLI that cross-reviews `implementer`'s work: the other one of
// Claude Code and Codex when installed; else the implementer itself when it
// is one of them and installed; else Claude Code, else Codex, when
// installed; else the other one all the same.
proto::AgentKind reviewer_for(proto::AgentKind implementer, const std::vector<proto::AgentKind>& installed);

// How far a run got with its proofs: none while it runs or waits; held with
// the reason when it failed, was stopped, or ended with its review or check
// skipped; pending the merge simulation when every proof happened.
PilotVerdict run_verdict(const pipeline::Run& run);

// The task's name in notices: the first line of its prompt, at most 60
// characters, or the translated "Task".
std::string task_title(const std::optional<std::string>& prompt);

// `reason` with its first character in upper case when it is a letter that
// has an upper-case form.
std::string upper_first(std::string_view reason);

}  // namespace pilot
