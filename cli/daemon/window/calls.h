// cli/daemon/window/calls.h: the user's requests about an agent's window:
// list the windows, grant one, revoke, take over, give back, check the
// permissions, dismiss the agent's ask, reopen through DevTools.
#pragma once

#include <string>
#include <variant>

#include "cli/daemon/runtime/state.h"
#include "core/proto/window.h"

namespace windows {

// The reply, or the error text for the user (translated).
std::variant<window::WindowReply, std::string> handle_call(vorod::DaemonState& state, const proto::SessionId& agent,
                                                           const window::WindowAction& action);

}  // namespace windows
