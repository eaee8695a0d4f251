// cli/daemon/automations/runner.h: carries out one action of a firing, on
// the firing's own thread, and says in a short translated line what it did.
#pragma once

#include <string>
#include <string_view>

#include "cli/daemon/automations/engine.h"
#include "core/automation/names.h"

namespace automations {

// What the failure note says could not be done ("send the request").
std::string failure_label(automation::ActionKind kind);

// The text trimmed, cut to 120 characters and put in “ ”.
std::string quote(std::string_view text);

// One action for the event; the error is the whole text, causes joined.
Result<ActionReport> run_action(vorod::DaemonState& daemon, AutomationState& state, const automation::Event& event,
                                const automation::Rule& rule, const automation::Action& action);

}  // namespace automations
