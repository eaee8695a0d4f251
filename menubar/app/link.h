// menubar/app/link.h: the app's link to the daemon. One event connection of
// client kind 5, held by the event thread (follow), whose duplicate in
// Shared::request_fd carries the requests that may wait for the daemon's
// answer as an event; and short connections of kind 1, opened for one
// request each and closed without reading a reply.
//
// The event thread revives a daemon that is gone while agents still live in
// their terminal holders: at once, then after 4, 8, 16, 32 and 64 s, and at
// most five times until a connection lasts more than a minute.
#pragma once

#include <memory>

#include "core/proto/messages_fwd.h"
#include "menubar/app/cmd.h"
#include "menubar/app/shared.h"
#include "menubar/platform/platform.h"

namespace proto {
struct AwakeChange;
}  // namespace proto

namespace mac {

// The event thread's body; never returns while the app runs. The platform
// gives the clock and wakes the main loop after every event.
void follow(std::shared_ptr<Shared> shared, std::shared_ptr<CmdChannel> commands,
            std::shared_ptr<platform::Platform> platform);

// One request on a fresh kind-1 connection, written and closed; dropped
// silently when the daemon cannot be reached.
void short_request(const proto::ClientMsg& msg);
// SetAwake with `change`, on a short connection.
void set_awake(const proto::AwakeChange& change);

}  // namespace mac
