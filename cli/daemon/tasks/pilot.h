// cli/daemon/tasks/pilot.h: the daemon's one copy of the pilot's state (the
// router switch and the projects where the pilot runs), loaded from
// `pilot.json` on first use, saved and sent to the followers after every
// change. Readers get copies; the lock is never held across a file write, a
// log line or a broadcast.
#pragma once

#include <filesystem>
#include <functional>

#include "cli/daemon/state.h"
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

// What turning the pilot on in a project needs from the pipelines (the
// project check, its approval, the runs themselves): an error saying what is
// missing, or nothing when the pilot may start there.
using StartCheck = std::function<Status(const std::filesystem::path& project)>;
// Binds the pipelines' side; until then the pilot can only be turned off.
void bind_start_check(StartCheck check);

// Turns the pilot on or off in `project` (a git repository). Turning it on
// starts a fresh entry; turning it off removes it.
Status set_autopilot(vorod::DaemonState& daemon, const std::filesystem::path& project, bool on);

}  // namespace pilot
