// cli/daemon/stop.h: the two ways the daemon ends, both with exit status 0
// from inside the calling thread. stop_all (`voro stop`) also stops the
// agents; exit_keep_agents (SIGTERM, SIGINT, or Shutdown without stopping the
// agents) leaves them running in their terminal holders, so that the next
// daemon finds them alive. Each saves state.json last, after every change.
//
// The stop flag of DaemonState is taken with one atomic exchange: whichever
// stop takes it runs; a later call returns at once and does nothing. The
// other threads are not joined; they end with the process.
#pragma once

#include "cli/daemon/runtime/state.h"

namespace vorod {

// Stops the agents and exits. Returns only when another stop runs.
void stop_all(DaemonState& state);
// Exits with the agents left running. Returns only when another stop runs.
void exit_keep_agents(DaemonState& state);

}  // namespace vorod
