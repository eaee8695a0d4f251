// cli/daemon/dispatch.h: the request dispatcher: the one arm of each request
// kind, run on the connection's reading thread after the request passed the
// handshake and the caller check (connection.h). An arm queues its reply on
// the connection's sender, or returns an error that the connection answers
// with one Error reply; an arm that neither replies nor fails sends nothing.
//
// A request whose feature is not built yet is answered with the Error "not
// available yet", unless the request never gets an answer at all (then
// nothing is sent, as its feature would send nothing). Each feature replaces
// its requests' arms when it lands.
#pragma once

#include <cstdint>

#include "cli/daemon/caller.h"
#include "cli/daemon/state.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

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

// Runs the arm of `msg`. Requires: the caller check allowed it.
Status dispatch(const RequestContext& request, const proto::ClientMsg& msg);

// Whether the request of wire index `index` is one that never gets an answer,
// so that a client must not wait for one.
bool answers_nothing(std::uint32_t index);

}  // namespace vorod
