// cli/daemon/pilot/pilot.h: the daemon's one copy of the pilot's state (the
// router switch and the projects where the pilot runs), loaded from
// `pilot.json` on first use, saved and sent to the followers after every
// change. Readers get copies; the lock is never held across a file write, a
// log line or a broadcast.
#pragma once

#include <filesystem>
#include <functional>

#include "cli/daemon/runtime/state.h"
#include "core/proto/pilot.h"
#include "core/result.h"

namespace pilot {

// A copy of the whole state.
proto::PilotState state();
// Whether Voro picks the agent CLI of queued tasks.
bool router_on();

// Saves the state and sends it to every following client; a failed save is
// logged and the clients still get the state.
void persist(vorod::DaemonState& daemon);

// Turns the router switch on or off.
void set_pick_cli(vorod::DaemonState& daemon, bool on);

// Turns the pilot on or off in the project of `folder` (kept under its
// project_key). Turning it on needs a git repository, the pipelines bound
// (else "not available yet") and an approved project check, and starts a
// fresh entry; turning it off removes the entry.
Status set_autopilot(vorod::DaemonState& daemon, const std::filesystem::path& folder, bool on);

// Runs `edit` on the entry kept under `key`, under the pilot's lock; false
// (and nothing run) when the pilot is off there. The caller persists.
bool edit_project(const std::filesystem::path& key, const std::function<void(ProjectPilot&)>& edit);

}  // namespace pilot
