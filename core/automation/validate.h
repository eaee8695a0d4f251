// core/automation/validate.h: whether a finished rule makes sense.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/proto/automation.h"

namespace automation {

// None when the rule is sound, else the translated sentence of its first
// problem (ending in a full stop): a usable name and id, a well-formed
// signal name, limits in range, at least one action, and actions that fit
// the trigger (an action aimed at the event's agent needs exactly one).
std::optional<std::string> validate_rule(const Rule& rule);

// A signal's name: 1 to 60 bytes of lower-case letters, digits, ".", "-" and "_".
bool valid_signal_name(std::string_view name);

}  // namespace automation
