// cli/daemon_status.h: `voro status`, one line on the daemon of this home
// folder: its pid, uptime, sessions and socket; or why none answers. It
// never starts a daemon and succeeds whether or not one runs; only a daemon
// that answers the handshake and then fails the session list fails it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto/handshake.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace cli {

// "daemon pid <pid> · up <uptime> · <n> sessions (<alive> alive) · <socket>\n",
// the uptime counted from the Welcome's start to `now` (0 when ahead of it).
std::string status_line(const proto::Welcome& welcome, const std::vector<proto::SessionInfo>& sessions,
                        std::uint64_t now, const std::string& socket);

// The `status` handler.
Status status();

}  // namespace cli
