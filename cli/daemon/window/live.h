// cli/daemon/window/live.h: what the user's app is told of the agents'
// windows: on every tick, each changed slot's state.
#pragma once

#include "cli/daemon/runtime/state.h"

namespace windows {

// Turns dirty slots into WindowState events for the desktop apps; events go
// out after the table lock is released.
void tick(vorod::DaemonState& state);

}  // namespace windows

namespace windows {

struct Slot;
// Makes the slot's frame stream match what its viewers need: none while no
// viewer follows the window. The caller holds the table lock.
void restream(Slot& slot, const proto::SessionId& agent);

}  // namespace windows
