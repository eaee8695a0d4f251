// cli/daemon/window/live.h: what the user's app is told of the agents'
// windows: on every tick, each changed slot's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/wire.h"

namespace windows {

// Turns dirty slots into WindowState events for the desktop apps; events go
// out after the table lock is released.
void tick(vorod::DaemonState& state);

}  // namespace windows

namespace windows {

struct Slot;
// Makes the slot's frame stream match what its viewers need: the helper's
// stream of the window at the largest size a follower asked for, while the
// window is granted and live, capture is allowed and a follower keeps up;
// none otherwise. The caller holds the table lock.
void restream(Slot& slot, const proto::SessionId& agent);

// The user's app starts (open) or stops following the agent's window; the
// window's state goes to it at once.
void watch(const vorod::FrameSender& reply, vorod::ConnectionId connection, const proto::SessionId& agent, bool open,
           std::uint16_t max_width, std::uint16_t max_height);
// A follower's acknowledgement of picture `seq`.
void ack(vorod::ConnectionId connection, const proto::SessionId& agent, std::uint32_t seq);
// Forgets a connection that ended, in every window it followed.
void drop_viewer(vorod::ConnectionId connection);

// Reads the helper's window stream on `fd` (each frame a 4-byte big-endian
// length, then the JPEG) until it ends, a length is 0 or above 16 MiB, or a
// read fails; each new picture goes to `frame`, a repeat of the one before
// does not. The number of frames read, repeats included.
std::size_t read_window_frames(int fd, const std::function<void(std::shared_ptr<const wire::Bytes>)>& frame);

}  // namespace windows
