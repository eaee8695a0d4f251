// cli/daemon/market/progress.h: how the progress of a Store install or of a
// tool server's sign-in reaches the user: one MarketProgress event per step,
// queued on every client that follows events.
#pragma once

#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/market.h"

namespace market {

// Sends {id, progress} to the following clients; never blocks on one.
void send_progress(vorod::DaemonState& state, const std::string& id, const Progress& progress);

}  // namespace market
