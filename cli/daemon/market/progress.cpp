/*
 * Wraps an id and its progress in one MarketProgress message and hands it to vorod::broadcast().
 */
#include "cli/daemon/market/progress.h"

#include "cli/daemon/runtime/broadcast.h"
#include "core/proto/server_msg.h"

namespace market {

void send_progress(vorod::DaemonState& state, const std::string& id, const Progress& progress) {
  vorod::broadcast(state, proto::ServerMsg::MarketProgress{id, progress}, true);
}

}  // namespace market
