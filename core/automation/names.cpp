/*
 * Converts triggers and action kinds between their enum value, the word in a rules file and a
 * translated label. Two constant tables hold the words, and an enum value is the index of its row,
 * so the conversions are plain casts without a range check. Rows, enums and the alternatives of
 * Action must therefore stay in the same order.
 */
#include "core/automation/names.h"

#include <array>

#include "core/i18n.h"

namespace automation {
namespace {

// `label` is the English text that serves as the translation key. It is translated on each call,
// so a label follows the language in force at that moment.
struct Words {
  std::string_view name;
  std::string_view label;
};

// In the order of Trigger.
constexpr std::array<Words, 11> kTriggers{{
    {"turn_done", "an agent finishes the turn"},
    {"check_failed", "a check fails"},
    {"check_passed", "a check passes"},
    {"review_done", "a review finishes"},
    {"limit_hit", "an agent hits the usage limit"},
    {"agent_lost", "an agent drops"},
    {"pr_opened", "a PR is opened"},
    {"pr_merged", "a PR is merged"},
    {"work_merged", "work enters the branch"},
    {"queue_done", "the task queue finishes"},
    {"emit", "an outside signal arrives"},
}};

// In the order of ActionKind.
constexpr std::array<Words, 10> kActions{{
    {"tell", "tell the same agent"},
    {"review", "ask for a review"},
    {"handoff", "hand over to another AI"},
    {"queue", "put a task in the queue"},
    {"orchestrator", "notify the Orchestrator"},
    {"pipeline", "run a pipeline"},
    {"sync_worktrees", "update the worktrees"},
    {"open_pr", "open a PR"},
    {"clean_worktrees", "do the cleanup"},
    {"notify", "notify me"},
}};

}  // namespace

std::optional<Trigger> trigger_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kTriggers.size(); ++i) {
    // The row number becomes the enum value: "review_done" is in row 3 and gives
    // Trigger::ReviewDone.
    if (kTriggers[i].name == name) return static_cast<Trigger>(i);
  }
  return std::nullopt;
}

std::string_view trigger_name(Trigger trigger) { return kTriggers[static_cast<std::size_t>(trigger)].name; }

std::optional<ActionKind> action_from_name(std::string_view name) {
  // This second word stays out of kActions: a row of its own would shift the later indexes.
  if (name == "captain") return ActionKind::Orchestrator;
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    if (kActions[i].name == name) return static_cast<ActionKind>(i);
  }
  return std::nullopt;
}

std::string_view action_name(ActionKind kind) { return kActions[static_cast<std::size_t>(kind)].name; }

// Relies on ActionKind listing the variant's alternatives in order. A new alternative needs the
// same position in ActionKind, in kActions and in the reader's kActionKeys.
ActionKind kind_of(const Action& action) { return static_cast<ActionKind>(action.index()); }

std::string trigger_label(Trigger trigger) {
  return i18n::translate(kTriggers[static_cast<std::size_t>(trigger)].label);
}

std::string action_label(ActionKind kind) { return i18n::translate(kActions[static_cast<std::size_t>(kind)].label); }

}  // namespace automation
