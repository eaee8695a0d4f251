// bench/browser_guard/browser_call.h: the snapshot as the BrowserCall a
// client sends the daemon, in a unit of its own: the only part of the bench
// that needs the daemon's message records.
#pragma once

#include <cstdint>

#include "core/proto/ids.h"
#include "core/result.h"

namespace client {
class Connection;
}

namespace browser_guard {

// Sends `agent`'s snapshot as BrowserCall `request` and reads until its
// BrowserResult; the daemon's error, or the call's, is the error.
Status browser_call(client::Connection& connection, const proto::SessionId& agent, std::uint64_t request);

}  // namespace browser_guard
