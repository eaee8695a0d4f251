// cli/daemon/pipelines/slots.h: the daily allowance of agents that
// automations may start in a project, as the pipelines spend it. A run that a
// rule or another pipeline started (a run with an origin) takes one slot for
// each agent its stages start; a run the user started takes none.
#pragma once

#include <optional>
#include <string>

#include "core/proto/pipeline.h"

namespace pipelines {

// Takes one of the run's project's slots when the run has an origin; the
// refusal, ready to show as the stage's note, when none is left.
std::optional<std::string> take_automation_slot(const pipeline::Run& run);

}  // namespace pipelines
