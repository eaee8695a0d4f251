// cli/daemon/audit/refusals.h: what the daemon keeps of a request refused at
// a connection, so that an agent's attempt to answer a permission request
// shows in the asking session's activity and in the black box.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace vorod {

// Adds the refusal's `reason` to the asking session's activity and records it
// ("permission", "recusado", the channel of `client_kind`, by "agente").
// Nothing happens when the session does not exist.
void record_refused_answer(DaemonState& state, const proto::SessionId& asking, const std::string& reason,
                           std::uint8_t client_kind);

}  // namespace vorod
