// cli/daemon_stop.h: `voro stop [--force]`, the end of the daemon of this
// home folder and of its agents; also the first step of `voro uninstall`,
// always forced. It addresses this home's socket whatever machine the
// command names, never starts a daemon, and holds spawn.lock throughout so
// that no other client starts or replaces a daemon meanwhile.
//
// Success means that no daemon of this home answers any more and that the
// agents were asked to end; an error means nothing was stopped for certain.
// A daemon that refuses to stop (it takes that only from the user) fails the
// command with its sentence; one that is still there 10 s after agreeing is
// an error too.
#pragma once

#include <chrono>
#include <sys/types.h>

#include "core/result.h"

namespace cli {

// How long the stop waits for a daemon's process to go.
inline constexpr std::chrono::seconds kStopWait{10};

// The `stop` handler. Without `force` it refuses when live agents would be
// ended, when a daemon of another protocol answers, and when agents run
// without a daemon.
Status stop_daemon(bool force);

// Whether the process `pid` still runs (a zombie has finished).
bool process_running(pid_t pid);

// Waits up to `wait`, looking every 50 ms, while the process runs; whether
// it is gone at the end.
bool wait_gone(pid_t pid, std::chrono::milliseconds wait);

}  // namespace cli
