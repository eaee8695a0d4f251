// cli/daemon/window/live.h: what the user's app is told of the agents'
// windows: on every tick, each changed slot's state.
#pragma once

#include "cli/daemon/runtime/state.h"

namespace windows {

// Turns dirty slots into WindowState events for the desktop apps; events go
// out after the table lock is released.
void tick(vorod::DaemonState& state);

}  // namespace windows
