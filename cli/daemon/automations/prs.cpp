/*
 * Hands the pull request poller the automation state it works on, with a test for which projects
 * are worth asking about. The save callback only raises save_now, so a change found by the poll is
 * marked for saving here, not written.
 */
#include "cli/daemon/automations/prs.h"

#include <algorithm>

#include "cli/daemon/automations/state.h"
#include "cli/daemon/finish/pr_watch.h"
#include "core/paths.h"

namespace automations {

bool listens_for_merges(const AutomationState& state, const std::filesystem::path& project) {
  auto listens = [](const ProjectEntry& entry) {
    return entry.trusted && std::any_of(entry.rules.begin(), entry.rules.end(), [](const automation::Rule& r) {
             return r.when == automation::Trigger::PrMerged;
           });
  };
  // The exact key is tried first; only a miss costs the walk that compares every key with
  // same_path.
  if (auto it = state.registry.find(project); it != state.registry.end()) return listens(it->second);
  for (const auto& [key, entry] : state.registry) {
    if (paths::same_path(key, project)) return listens(entry);
  }
  return false;
}

void follow_pull_requests(vorod::DaemonState& daemon, AutomationState& state, std::uint64_t now) {
  pr_watch::poll(daemon, now, {state.mu, state.saved.prs, [&state] { state.save_now = true; }},
                 [&state](const std::filesystem::path& project) { return listens_for_merges(state, project); });
}

}  // namespace automations
