// cli/daemon/daemon.h: `voro daemon`, the one daemon of a home folder. run()
// makes this process that daemon (daemon.lock), opens its socket, builds the
// shared DaemonState, brings back the saved state, starts the long-lived
// threads and then accepts connections for the rest of the process's life,
// one `client` thread each (connection.h).
//
// Start-up is one ordered list of steps in run(); each feature adds its load
// or start step at its place when it lands. Failures that leave the daemon
// unusable (home folder, lock, socket, the persist, ticker and client threads)
// are returned; every other problem is a log line and the daemon goes on.
//
// The daemon ends only through the stops of stop.h, which exit the process.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace vorod {

// The body of `voro daemon`; `program` is the running executable, used for
// the stable link bin/voro. Returns only with a start-up failure, a fatal
// accept-loop failure, or when a connection arrives while a stop runs.
Status run(const std::filesystem::path& program);

}  // namespace vorod
