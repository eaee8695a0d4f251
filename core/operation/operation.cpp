/*
 * Checks a new operation and puts its steps and their undo into words, working only on the records
 * passed in. Text taken from an operation goes through `visible` before it enters a step or undo
 * line, so a line break inside a command cannot split the line. undo_plan chooses step indices in
 * the form undo_lines accepts. Indices count from zero, and the numbers shown to people are one
 * higher.
 */
#include "core/operation/operation.h"

#include <cstdio>

#include "core/i18n.h"
#include "core/proto/operation.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace operation {
namespace {

// The limit for an agent's prompt in a step line; a command to run is shown without shortening.
constexpr std::size_t kPromptLine = 80;
constexpr std::string_view kOwnCommand = "cmd:";

// Relies on an action being either Run or Agent: the second get_if is dereferenced unchecked, so
// another kind would need its own branch here and in action_part. The reference returned points
// into `action`.
const std::string& action_text(const StepAction& action) {
  if (const auto* run = action.get_if<StepAction::Run>()) return run->command;
  return action.get_if<StepAction::Agent>()->prompt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string action_part(const StepAction& action) {
  if (const auto* run = action.get_if<StepAction::Run>()) return visible(run->command);
  const auto& agent = *action.get_if<StepAction::Agent>();
  // The cut comes first: once `visible` has turned line breaks into escapes, there would be no
  // first line left to find.
  const std::string prompt = visible(proto::first_line(agent.prompt, kPromptLine));
  if (agent.cli) return i18n::translate("agent (%{cli}): %{prompt}", {{"cli", visible(*agent.cli)}, {"prompt", prompt}});
  return i18n::translate("agent: %{prompt}", {{"prompt", prompt}});
}

std::string hex_escape(std::string_view prefix, unsigned value, int width) {
  // Holds the widest escape asked for below, four digits and the terminator. `width` pads with
  // zeros: 0x1b at width 2 gives "1b", 0x85 at width 4 gives "0085".
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%0*x", width, value);
  return std::string(prefix) + buffer;
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works on decoded characters, not bytes: bytes from 0x80 to 0x9F also occur inside ordinary
  // letters, such as the second byte of "É" (C3 89), and must not be escaped there.
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += hex_escape("\\x", static_cast<unsigned>(c), 2);
    } else if (c >= 0x80 && c <= 0x9F) {
      out += hex_escape("\\u", static_cast<unsigned>(c), 4);
    } else {
      out.append(text.substr(at, d.size));
    }
  });
  return out;
}

std::optional<std::string> validate(const Operation& op, const std::vector<std::string>& stations,
                                    bool from_user) {
  if (op.steps.empty()) return i18n::translate("an operation needs at least one step");
  if (proto::trim(op.title).empty()) return i18n::translate("give the operation a title");
  for (std::size_t i = 0; i < op.steps.size(); ++i) {
    const Step& step = op.steps[i];
    const std::size_t n = i + 1;
    // Names must match byte for byte. With no stations at all, the first step already fails.
    bool known = false;
    for (const std::string& name : stations) known = known || name == step.posto;
    if (!known) {
      return i18n::translate("step %{n}: there is no station %{name} in this project (there is: %{list})",
                             {{"n", n}, {"name", step.posto}, {"list", joined(stations)}});
    }
    if (proto::trim(action_text(step.action)).empty()) {
      return i18n::translate("step %{n}: nothing to do", {{"n", n}});
    }
    const auto* agent = step.action.get_if<StepAction::Agent>();
    if (!from_user && agent != nullptr && agent->cli && agent->cli->starts_with(kOwnCommand)) {
      return i18n::translate("step %{n}: only you can give an agent step its own command", {{"n", n}});
    }
  }
  return std::nullopt;
}

std::vector<std::string> step_lines(const std::vector<Step>& steps, std::size_t offset) {
  std::vector<std::string> lines;
  lines.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    std::string line = std::to_string(offset + i + 1) + ". " + visible(step.title) + " (" + visible(step.posto) +
                       "): " + action_part(step.action);
    if (step.check) line += i18n::translate(" · check: %{c}", {{"c", visible(*step.check)}});
    // A missing undo is stated, while a missing check or gate adds nothing to the line.
    if (step.undo) {
      line += i18n::translate(" · undo: %{u}", {{"u", visible(*step.undo)}});
    } else {
      line += i18n::translate(" · no undo");
    }
    if (step.gate) line += i18n::translate(" · asks for ok first");
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string describe_steps(const Operation& op) {
  std::string out;
  for (const std::string& line : step_lines(op.steps, 0)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::vector<std::string> undo_lines(const Operation& op, const std::vector<std::size_t>& indices) {
  std::vector<std::string> lines;
  for (std::size_t i : indices) {
    // An index past the last step is skipped, so the result can be shorter than `indices`. Lines
    // keep the given order and the steps' own numbers: {2, 0} gives "3. " and then "1. ".
    if (i >= op.steps.size()) continue;
    const Step& step = op.steps[i];
    lines.push_back(std::to_string(i + 1) + ". " + visible(step.title) + " (" + visible(step.posto) +
                    "): " + visible(step.undo.value_or("")));
  }
  return lines;
}

std::vector<std::size_t> undo_plan(const Operation& op, std::size_t from, std::size_t to) {
  std::vector<std::size_t> plan;
  if (to > op.steps.size()) to = op.steps.size();
  // `i` stays one above the index it stands for, because an unsigned counter cannot drop below
  // zero to end the loop when `from` is 0. With three Done steps of which the middle one has no
  // undo, the range 0 to 3 gives {2, 0}. When `from` is not below `to`, the plan is empty.
  for (std::size_t i = to; i > from; --i) {
    const Step& step = op.steps[i - 1];
    if (step.state == StepState::Done && step.undo) plan.push_back(i - 1);
  }
  return plan;
}

}  // namespace operation
