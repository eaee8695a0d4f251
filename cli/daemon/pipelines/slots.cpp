/*
 * Charges a run with an origin one daily slot of its project; nullopt lets the stage go on, while
 * text is the reason for refusal.
 */
#include "cli/daemon/pipelines/slots.h"

#include "cli/daemon/automations/state.h"
#include "core/pipeline/texts.h"
#include "core/times.h"

namespace pipelines {

std::optional<std::string> take_automation_slot(const pipeline::Run& run) {
  if (!run.origin) return std::nullopt;
  Status taken = automations::take_daily_slot(automations::daemon_state(), run.project, times::now_ms());
  if (taken) return std::nullopt;
  return pipeline::upper_first(taken.error().text());
}

}  // namespace pipelines
