// cli/daemon/automations/engine.h: what the rules of a project do about one
// project event. The event is logged; a rule of an approved project may be
// left alone, held by its cooldown, skipped, paused for firing too often in
// an hour (recording one Held firing that asks once), or fired. A firing runs
// its actions on an "automation" thread of its own, asks the user first about
// those that reach outside the agent's work, or both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/automations/runner.h"
#include "core/proto/automation.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace automations {

struct AutomationState;

inline constexpr std::size_t kEventsKept = 500;

// What the user is shown about a firing.
struct Notice {
  std::string id;
  std::string title;
  std::string body;
  bool asks = false;
};

// The actions of one firing that run now, on a thread of their own.
struct FiringJob {
  automation::Event event;
  automation::Rule rule;
  std::string firing;
  std::vector<automation::Action> actions;
};

struct Evaluated {
  bool changed = false;  // a firing was recorded
  std::vector<Notice> notices;
  std::vector<FiringJob> jobs;
  std::vector<std::string> logs;  // for the daemon's log, once the lock is released
};

// The engine's work under the state lock. `load_new` reads the rules of a
// project seen for the first time; it is called with the lock released.
Evaluated evaluate(AutomationState& state, automation::Event event, std::uint64_t now,
                   const std::function<void(const std::filesystem::path&)>& load_new);

using ActionRunner =
    std::function<Result<ActionReport>(const automation::Event&, const automation::Rule&, const automation::Action&)>;

// Runs the job's actions in order, one failure not stopping the others, and
// settles its firing: Done, or Failed with the first failure. Gives the
// notice of that failure, if any and if the firing still exists.
std::optional<Notice> run_job(AutomationState& state, const FiringJob& job, const ActionRunner& run);

// The consumer of project events in the daemon.
void fire_automations(vorod::DaemonState& daemon, AutomationState& state, automation::Event event);

// Hands the notice to the user's clients.
void notify(vorod::DaemonState& daemon, const Notice& notice);
// Starts a detached "automation" thread for the job.
void start_job(vorod::DaemonState& daemon, AutomationState& state, FiringJob job);

}  // namespace automations
