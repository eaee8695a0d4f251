// core/pilot/pipeline.h: the pipeline the task queue's pilot runs for a
// task (implement, cross review, check), and the final delivery verdict once
// the merge into the base branch has been simulated. Texts are in the
// current language. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>

#include "core/proto/pilot_verdict.h"
#include "core/proto/pipeline_def.h"

namespace pilot {

// "piloto", named the translated "Autopilot": Implement by `agent` (with
// `model` when the task names one), Review by `reviewer`, then Check; every
// other setting as a pipeline file that leaves it out (count 1, by you,
// draft true, no prompt, no text).
pipeline::PipelineDef pipeline(proto::AgentKind agent, const std::optional<std::string>& model, proto::AgentKind reviewer);

// The verdict after the merge check. None and a reason stay as they are;
// pending stays pending until `merge` is given. A merge that could not run
// holds the work with "Could not simulate the merge: %{e}"; conflicts hold it
// with "Would conflict with the base branch in %{list}", naming the first
// three files ("%{files} and %{more} more" past three); no conflict is Clean.
// Requires: `verdict` is not Clean.
PilotVerdict merge_verdict(const PilotVerdict& verdict, const std::optional<MergeOutcome>& merge);

}  // namespace pilot
