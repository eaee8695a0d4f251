// core/operation/operation.h: what is known of an operation (a runbook of
// steps at a project's stations) without the daemon: the check of a new one,
// the lines that describe its steps and its undo, and which steps an undo
// run reverses. The records are core/proto/operation.h; the state sentence
// is core/operation_text.h. Every text is in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace operation {

struct Operation;
struct Step;

// The first broken rule of a new operation, as one sentence; none when it
// passes. `stations` are the names of its project's stations in their saved
// order. Only the user (`from_user`) may give an agent step a "cmd:" CLI,
// which runs a command of its own choosing.
std::optional<std::string> validate(const Operation& op, const std::vector<std::string>& stations,
                                    bool from_user);

// One line per step, numbered from offset + 1: "2. Migrate (db): ./migrate.sh
// · check: … · undo: … · asks for ok first". Control characters show as
// escapes (\n, \x1b), so a line shows exactly what will run.
std::vector<std::string> step_lines(const std::vector<Step>& steps, std::size_t offset);
// step_lines of all steps from 1, joined with line breaks.
std::string describe_steps(const Operation& op);
// One line per listed step index: "2. Migrate (db): ./migrate.sh down".
std::vector<std::string> undo_lines(const Operation& op, const std::vector<std::size_t>& indices);
// The indices in [from, to) of the steps that are Done and have an undo
// command, last to first.
std::vector<std::size_t> undo_plan(const Operation& op, std::size_t from, std::size_t to);

// `text` with control characters written as escapes: "\n", "\r", "\t", and
// "\xHH" for the others (C1 controls as "\u00HH").
std::string visible(std::string_view text);

}  // namespace operation
