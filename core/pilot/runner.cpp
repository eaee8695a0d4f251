/*
 * Turns plain inputs into the pilot's choices and texts, with no state kept between calls. The
 * central piece is run_verdict, which reduces a finished or unfinished run to none, held or
 * pending; the remaining functions pick a reviewer, find a model argument and shape short texts.
 */
#include "core/pilot/runner.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace pilot {
namespace {

using proto::AgentKind;

constexpr std::size_t kTitleChars = 60;

bool has(const std::vector<AgentKind>& installed, AgentKind kind) {
  return std::find(installed.begin(), installed.end(), kind) != installed.end();
}

bool is_pair(AgentKind kind) { return kind == AgentKind::Claude || kind == AgentKind::Codex; }

std::string without_trailing_dots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> model_of(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--model");
  // The first "--model" decides, and one that ends the list has no value to return.
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

AgentKind reviewer_for(AgentKind implementer, const std::vector<AgentKind>& installed) {
  // An implementer outside the Claude and Codex pair also prefers Claude.
  const AgentKind preferred = implementer == AgentKind::Claude ? AgentKind::Codex : AgentKind::Claude;
  if (has(installed, preferred)) return preferred;
  // The pair test keeps any other implementer from being chosen to review its own work.
  if (is_pair(implementer) && has(installed, implementer)) return implementer;
  if (has(installed, AgentKind::Claude)) return AgentKind::Claude;
  if (has(installed, AgentKind::Codex)) return AgentKind::Codex;
  return preferred;
}

PilotVerdict run_verdict(const pipeline::Run& run) {
  using pipeline::RunState;
  switch (run.state) {
    case RunState::Running:
    case RunState::Waiting: return PilotVerdict::none();
    case RunState::Failed: {
      std::optional<std::string> note;
      // `at` may lie past the recorded stages; the generic reason stands in then, as it does for a
      // stage without a note.
      if (run.at < run.stages.size()) note = run.stages[run.at].note;
      return PilotVerdict::held(without_trailing_dots(note ? *note : i18n::translate("A stage failed")));
    }
    case RunState::Done:
      // The shorter length bounds the loop so that i is valid in both lists. The first skipped
      // proof gives the reason: with both Review and Check skipped, in that order, the review is
      // named. Skipped steps of other kinds do not hold the work.
      for (std::size_t i = 0; i < std::min(run.steps.size(), run.stages.size()); ++i) {
        if (run.stages[i].state != pipeline::StageState::Skipped) continue;
        if (run.steps[i].kind == pipeline::StepKind::Check) {
          return PilotVerdict::held(i18n::translate("No verification (.voro/check), the pilot does not deliver"));
        }
        if (run.steps[i].kind == pipeline::StepKind::Review) {
          return PilotVerdict::held(i18n::translate("The cross-review did not happen"));
        }
      }
      return PilotVerdict::merge_check_pending();
    case RunState::Stopped:
      return PilotVerdict::held(i18n::translate("The pilot pipeline was stopped before the proofs"));
  }
  return PilotVerdict::none();
}

std::string task_title(const std::optional<std::string>& prompt) {
  if (!prompt) return i18n::translate("Task");
  return proto::first_line(*prompt, kTitleChars);
}

std::string upper_first(std::string_view reason) {
  if (reason.empty()) return std::string(reason);
  const utf8::Decoded first = utf8::decode(reason);
  if (!first.valid) return std::string(reason);
  std::string out;
  // u_toupper maps one code point to one, so "ß" stays as it is instead of growing to "SS".
  utf8::append(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first.value))));
  out.append(reason.substr(first.size));
  return out;
}

}  // namespace pilot
