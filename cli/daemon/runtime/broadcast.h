// cli/daemon/runtime/broadcast.h: how replies and events reach clients. A message is
// encoded once into a SharedFrame and the same bytes are queued on every
// connection that gets it; only each connection's writer thread touches its
// socket. Queues are unbounded, so a broadcast never waits for a slow client.
//
// Hook connections (client kind 2) never receive events. Frames of two
// broadcasts reach every common recipient in the order the broadcasts took
// the client table's lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "cli/daemon/runtime/state.h"
#include "core/proto/messages_fwd.h"

namespace vorod {

// The frame of `msg`, or none when it does not encode (a path that is not
// valid UTF-8); that failure is logged and the message is not sent.
std::optional<SharedFrame> encode_shared(const proto::ServerMsg& msg);

// Queues `msg` on one connection; false when it did not encode or the
// connection's writer is gone (the reply is then dropped).
bool reply(const FrameSender& to, const proto::ServerMsg& msg);

// Queues `msg` on every client except hook connections; with `followers_only`
// also skips those that do not follow events. Entries whose writer is gone
// are removed from the client table.
void broadcast(DaemonState& state, const proto::ServerMsg& msg, bool followers_only);
// Queues `msg` on every following client of kind 0 (the main desktop app).
void broadcast_to_kind0(DaemonState& state, const proto::ServerMsg& msg);
// The same with a frame already encoded.
void broadcast_frame_to_kind0(DaemonState& state, const SharedFrame& frame);
// Queues `msg` on every following client whose kind is in `kinds`; true when
// at least one queue took it.
bool broadcast_to_kinds(DaemonState& state, std::initializer_list<std::uint8_t> kinds, const proto::ServerMsg& msg);

// Whether a following client of kind 0 is connected: a caller whose message
// is costly to build (a whole list) builds it only for someone.
bool has_kind0_follower(DaemonState& state);

// The client kind of the hook command, which never receives events.
inline constexpr std::uint8_t kHookClient = 2;

}  // namespace vorod
