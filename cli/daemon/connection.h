// cli/daemon/connection.h: the daemon's clients, each connection from its
// first frame to its end. Connections are taken by a small pool of threads
// waiting on the socket (serve_clients), and the thread that takes one serves
// it itself, so that a client that asks one thing and leaves (a hook, `voro
// ls`) waits for no other thread to be started or woken. serve_connection
// reads frames, answers the Hello/Welcome handshake, registers the connection
// in the client table, checks every request against its caller
// (authorize.h) and hands it to the dispatcher (dispatch.h). Replies and
// events go through the connection's frame queue and leave in queue order:
// the reading thread writes what its own request queued; what arrives while
// the reader waits is written by the thread that queued it, as far as the
// socket takes it without waiting; a second thread, `client-writer`, started
// only when first needed, writes what the socket could not take at once. The answers to
// what a client sent in its first write (a hook's Hello, event and Ping) leave
// together once that write is read, so the client wakes once for them. A
// hook's event whose answer is nothing (most of them: all but a prompt and a
// session's start) is applied only after the Pong, once the hook has ended;
// a session's events are still applied one at a time in the order they came.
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

// Accepts connections on `listener` and serves them, on this thread and on
// threads named `client` that it starts, until a stop is under way: returns
// then, on this thread, or with the error of a thread that could not be
// started. At least one thread always waits for the next connection while
// the others serve theirs; a thread done with its connection waits for the
// next one while few wait, and ends otherwise.
Status serve_clients(const StateHandle& state, int listener);

// Serves the accepted connection `socket` until it ends. Returns nothing.
void serve_connection(StateHandle state, UniqueFd socket);

// Who the process `peer_pid` is, from what the daemon knows now (its
// sessions' agent processes, its own process, its socket).
caller::Caller identify_caller(DaemonState& state, std::optional<int> peer_pid);

// The text of the Error answering a first message other than Hello; it is
// not translated.
inline constexpr const char kNoHandshake[] = "handshake ausente";

}  // namespace vorod
