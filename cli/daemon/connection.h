// cli/daemon/connection.h: one client connection from its first frame to its
// end. The accept loop runs serve_connection on a thread named `client`; it
// reads frames, answers the Hello/Welcome handshake, registers the connection
// in the client table, checks every request against its caller
// (authorize.h) and hands it to the dispatcher (dispatch.h). Replies and
// events go through the connection's frame queue and leave in queue order:
// the reading thread writes what its own request queued; a second thread,
// `client-writer`, started only when first needed, writes what arrives while
// the reader waits and what the socket could not take at once. The answers to
// what a client sent in its first write (a hook's Hello, event and Ping) leave
// together once that write is read, so the client wakes once for them.
//
// Decisions on bad input: a frame of valid length that does not decode gets
// the Error "invalid message (protocol v66): <error>" and the connection goes
// on; a frame longer than the limit gets that Error and ends the connection
// (its payload is never read, so the stream could not be trusted after it). A
// first message other than Hello gets the Error "handshake ausente" and the
// end of the stream; a Hello of another protocol version gets Welcome and the
// end of the stream. A peer of another user is refused without a word.
#pragma once

#include <optional>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/unique_fd.h"

namespace vorod {

// Serves the accepted connection `socket` until it ends. Returns nothing.
void serve_connection(StateHandle state, UniqueFd socket);

// Who the process `peer_pid` is, from what the daemon knows now (its
// sessions' agent processes, its own process, its socket).
caller::Caller identify_caller(DaemonState& state, std::optional<int> peer_pid);

// The text of the Error answering a first message other than Hello; it is
// not translated.
inline constexpr const char kNoHandshake[] = "handshake ausente";

}  // namespace vorod
