// cli/daemon/runtime/request.h: a decoded request as its dispatcher arm sees
// it besides its payload: the daemon's state, the connection it came on and
// where its reply goes, and who sent it.
#pragma once

#include <cstdint>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"

namespace vorod {

// What an arm knows of the request besides its payload.
struct RequestContext {
  StateHandle state;
  ConnectionId connection = 0;
  caller::Caller who;
  std::uint8_t client_kind = 0;
  FrameSender reply;
  int socket = -1;  // the client's end, for an arm that asks whether it still waits; -1 when none
};

}  // namespace vorod
