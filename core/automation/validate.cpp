/*
 * Checks one finished rule and stops at the first problem, which it hands back as a translated
 * sentence. validate_rule looks at the name, the id, the signal name and the numeric limits first,
 * then walks the actions: each is looked up in a table of trigger against action and then has its
 * own content checked. Nothing is stored or changed, so the order of the checks alone decides
 * which sentence the user sees when several things are wrong.
 */
#include "core/automation/validate.h"

#include <array>

#include "core/automation/names.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace automation {
namespace {

// Compared with utf8::count rather than the byte size, so a letter that takes several bytes is not
// charged for each of them. kMaxSignal is compared with bytes, which is the same there since a
// valid signal name is ASCII.
constexpr std::size_t kMaxName = 60;
constexpr std::size_t kMaxSignal = 60;

// How an action sits with a trigger.
enum class Fit : std::uint8_t {
  Ok,
  Dropped,  // aimed at the agent, which has dropped
  NotWith,  // makes no sense with this trigger
  Several,  // aimed at one agent; the event has several
  NoAgent,  // aimed at one agent; the event has none
};

constexpr Fit O = Fit::Ok, D = Fit::Dropped, N = Fit::NotWith, S = Fit::Several, A = Fit::NoAgent;

// Rows in the order of Trigger, columns in the order of ActionKind: Tell,
// Review, Handoff, Queue, Orchestrator, Pipeline, SyncWorktrees, OpenPr,
// CleanWorktrees, Notify.
constexpr std::array<std::array<Fit, 10>, 11> kFit{{
    {O, O, O, O, O, O, O, O, O, O},  // TurnDone
    {O, O, O, O, O, O, O, O, O, O},  // CheckFailed
    {O, O, O, O, O, O, O, O, O, O},  // CheckPassed
    {O, O, O, O, O, O, O, O, O, O},  // ReviewDone
    {O, O, O, O, O, O, O, O, O, O},  // LimitHit
    {D, O, O, O, O, O, O, O, O, O},  // AgentLost
    {O, O, O, O, O, O, O, N, O, O},  // PrOpened
    {N, N, N, O, O, O, O, N, O, O},  // PrMerged
    {S, S, S, O, O, N, O, S, O, O},  // WorkMerged
    {S, S, S, O, O, N, N, O, O, O},  // QueueDone
    {A, A, A, O, O, O, O, A, N, O},  // Emit
}};

bool blank(std::string_view text) { return proto::trim(text).empty(); }

// Works by exclusion: a kind added to AgentKind counts as an AI unless it is listed here.
bool is_ai(proto::AgentKind kind) { return kind != proto::AgentKind::Shell && kind != proto::AgentKind::Custom; }

// Every byte is an ASCII lower-case letter, a digit or one of `extra`.
bool only_lower_digits(std::string_view text, std::string_view extra) {
  // An empty text passes, so callers that need one test for emptiness themselves.
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string in_quotes(const std::string& label) { return "“" + label + "”"; }

std::optional<std::string> fit_problem(Trigger when, ActionKind kind) {
  // The enum values index the table directly, so kFit has to follow the declaration order of
  // Trigger and ActionKind. For example WorkMerged (row 8) with Pipeline (column 5) finds N and
  // gives the "does not go with" sentence. A row left out at the end of the table would be
  // zero-filled and read as Ok.
  const Fit fit = kFit[static_cast<std::size_t>(when)][static_cast<std::size_t>(kind)];
  const std::string action = in_quotes(action_label(kind));
  const std::string trigger = in_quotes(trigger_label(when));
  switch (fit) {
    case Fit::Ok:
      return std::nullopt;
    case Fit::Dropped:
      return i18n::translate("%{action} does not work with an agent that dropped.", {{"action", action}});
    case Fit::NotWith:
      return i18n::translate("%{action} does not go with %{trigger}.", {{"action", action}, {"trigger", trigger}});
    case Fit::Several:
      return i18n::translate("%{action} needs a single agent; with %{trigger} there are several.",
                             {{"action", action}, {"trigger", trigger}});
    case Fit::NoAgent:
      return i18n::translate("%{action} needs an agent; with %{trigger} there is no agent.",
                             {{"action", action}, {"trigger", trigger}});
  }
  return std::nullopt;
}

std::optional<std::string> needs_text(ActionKind kind, std::string_view text) {
  if (!blank(text)) return std::nullopt;
  return i18n::translate("%{action} needs a text.", {{"action", in_quotes(action_label(kind))}});
}

// Action kinds without a branch here carry nothing to check and pass.
std::optional<std::string> content_problem(Trigger when, const Action& action) {
  if (const auto* tell = action.get_if<Action::Tell>()) return needs_text(ActionKind::Tell, tell->text);
  if (const auto* note = action.get_if<Action::Orchestrator>()) return needs_text(ActionKind::Orchestrator, note->text);
  if (const auto* handoff = action.get_if<Action::Handoff>()) {
    if (!is_ai(handoff->to)) return i18n::translate("Hand over to an AI.");
  }
  if (const auto* queue = action.get_if<Action::Queue>()) {
    if (auto problem = needs_text(ActionKind::Queue, queue->text)) return problem;
    // Naming an agent is optional; only a named one has to be an AI.
    if (queue->agent && !is_ai(*queue->agent)) return i18n::translate("The queue only starts AI agents.");
  }
  if (const auto* run = action.get_if<Action::Pipeline>()) {
    // Checks the form of the name only; no pipeline is looked up.
    if (run->pipeline.empty() || !only_lower_digits(run->pipeline, "-")) return i18n::translate("Choose the pipeline.");
    // Without an agent behind the event, nothing else says what to work on.
    const bool no_agent = when == Trigger::PrMerged || when == Trigger::Emit;
    // WorkMerged and QueueDone need no mention: the table already refuses a pipeline for them, and
    // validate_rule asks the table first. With the remaining triggers a missing text is accepted.
    if (no_agent && (!run->text || blank(*run->text))) {
      return i18n::translate("With no agent to continue, the pipeline needs the task in “text”.");
    }
  }
  return std::nullopt;
}

}  // namespace

bool valid_signal_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxSignal && only_lower_digits(name, ".-_");
}

std::optional<std::string> validate_rule(const Rule& rule) {
  if (blank(rule.name)) return i18n::translate("Give the rule a name.");
  if (utf8::count(rule.name) > kMaxName) return i18n::translate("The name is over %{max} letters.", {{"max", kMaxName}});
  if (rule.id.empty() || !only_lower_digits(rule.id, "-")) {
    return i18n::translate("The id “%{id}” can only have lowercase letters, numbers and hyphens.", {{"id", rule.id}});
  }
  // The signal name matters for Emit alone; on other triggers it is not looked at.
  if (rule.when == Trigger::Emit) {
    if (!rule.event || !valid_signal_name(*rule.event)) return i18n::translate("Say the signal's name: lowercase letters, numbers, dot, hyphen or _.");
  }
  if (rule.times < 1 || rule.times > 5) return i18n::translate("“times in a row” goes from 1 to 5.");
  // 1440 minutes is one day. There is no lower bound, so a cooldown of 0 passes.
  if (rule.cooldown > 1440) return i18n::translate("The wait between firings goes up to 1440 minutes.");
  if (rule.per_hour < 1 || rule.per_hour > 30) return i18n::translate("The hourly limit goes from 1 to 30.");
  if (rule.then.empty()) return i18n::translate("Say what to do.");
  for (const Action& action : rule.then) {
    // Fit comes before content, so an action that cannot go with the trigger is reported as such,
    // even if its text is missing too.
    if (auto problem = fit_problem(rule.when, kind_of(action))) return problem;
    if (auto problem = content_problem(rule.when, action)) return problem;
  }
  if (rule.of && !is_ai(*rule.of)) return i18n::translate("“of which agent” only applies to AIs.");
  return std::nullopt;
}

}  // namespace automation
