// cli/daemon/project_events/consume.h: what the thread `events` does with each
// project event. An event raised inside an agent's worktree first takes the
// folder of the project's main repository as its `project`, so that rules and
// extensions see one project however many worktrees it has; then the
// consumers get it, always in this order: the extensions, the automation
// rules (which take the event), and the pipeline driver, which is woken
// whatever the event was. A consumer whose feature is not running is left out.
#pragma once

#include <filesystem>
#include <functional>

#include "core/proto/automation.h"

namespace vorod::project_events {

struct Consumers {
  std::function<void(const automation::Event&)> extensions;
  std::function<void(automation::Event&&)> rules;
  std::function<void()> pipelines;
};

// The main repository folder of the project that holds `folder`, in
// canonical form; a folder outside every repository itself (canonical when it
// exists).
std::filesystem::path main_project(const std::filesystem::path& folder);

// Rewrites the event's project, then hands it on in the fixed order.
void consume(const Consumers& consumers, automation::Event&& event);

}  // namespace vorod::project_events
