// core/automation/names.h: the words of .voro/automations.toml for triggers
// and actions, and the short labels that messages about rules use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/automation.h"

namespace automation {

// The kinds of Action without their fields, in the variants' order.
enum class ActionKind : std::uint8_t {
  Tell,
  Review,
  Handoff,
  Queue,
  Orchestrator,
  Pipeline,
  SyncWorktrees,
  OpenPr,
  CleanWorktrees,
  Notify
};

// The trigger a rules file names in `when`: "turn_done" ... "emit", written
// exactly ("signal" and "Turn_Done" give none).
std::optional<Trigger> trigger_from_name(std::string_view name);
// The rules-file name of a trigger ("turn_done").
std::string_view trigger_name(Trigger trigger);
// The action a rules file names: "tell" ... "notify", "captain" also being
// "orchestrator"; written exactly.
std::optional<ActionKind> action_from_name(std::string_view name);
// The rules-file name of an action kind ("orchestrator", never "captain").
std::string_view action_name(ActionKind kind);
ActionKind kind_of(const Action& action);

// The short translated labels: "an agent finishes the turn", "ask for a review".
std::string trigger_label(Trigger trigger);
std::string action_label(ActionKind kind);

}  // namespace automation
