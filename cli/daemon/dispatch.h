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

#include "cli/daemon/runtime/request.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace vorod {

// Runs the arm of `msg`. Requires: the caller check allowed it.
Status dispatch(const RequestContext& request, const proto::ClientMsg& msg);

// Whether the request of wire index `index` is one that never gets an answer,
// so that a client must not wait for one.
bool answers_nothing(std::uint32_t index);

}  // namespace vorod
