/*
 * Lets migrate_old_session change each old session among the saved ones, then offers the plan it
 * gives to the project's Orchestrator.
 */
#include "cli/daemon/orchestrator/migrate.h"

#include <optional>
#include <string>
#include <utility>

#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "core/orchestrator/migrate.h"
#include "core/proto/session.h"

namespace orchestrator {

std::size_t migrate_old_sessions(vorod::DaemonState& state, std::vector<proto::SessionInfo>& saved) {
  std::size_t migrated = 0;
  for (proto::SessionInfo& info : saved) {
    std::optional<std::vector<proto::PlanStep>> plan = migrate_old_session(info);
    if (!plan) continue;
    ++migrated;
    bool taken = false;
    // An empty plan never reaches update, which would otherwise create a state entry for the
    // project.
    if (!plan->empty()) {
      // Start-up: no client follows the Orchestrator yet.
      update(nullptr, info.project, [&](OrchestratorState& project) {
        // If two old sessions of one project both bring a plan, the first in saved order fills it
        // and the second finds it taken.
        if (!project.plan.empty()) return;
        project.plan = std::move(*plan);
        taken = true;
      });
    }
    vorod::log("old Orchestrator session " + info.id.short_id() + " of " + info.project.string() +
               " is a plain session now" + (taken ? "; its plan went to the project's Orchestrator" : ""));
  }
  if (migrated > 0) vorod::save_soon(state);
  return migrated;
}

}  // namespace orchestrator
