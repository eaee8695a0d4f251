// cli/daemon/browser/periodic.h: what the daemon's ticker does for the
// agents' browsers once a second.
#pragma once

#include <cstdint>

#include "cli/daemon/runtime/state.h"

namespace browser {

// Publishes every agent whose browser changed and tends the live views:
// frames left unacknowledged too long count as missed, and the browser gets
// the acknowledgement that nobody owes any longer.
void periodic_check(vorod::DaemonState& state, std::uint64_t now_ms);

// Forgets the live viewers of a client connection that ended.
void connection_closed(vorod::ConnectionId client);

}  // namespace browser
