// cli/daemon/browser/tools/handoff.h: an agent asks the user to take its
// browser over (a sign-in to another company's site, a second factor, a
// captcha), waits until the user has done so and given it back, and learns
// what the user did. The request reaches the user as a question with "Take
// over now" and "Not now"; it stays open for 30 minutes. A page the agent
// may not open itself is opened when the user takes over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace tools {

// The reason as the user sees it: white space runs made one blank, cut to
// 300 bytes on a character boundary with "…".
std::string handoff_reason(std::string_view reason);

// The agent's answer once the handoff is settled, or the error. `client` is
// the connection of the agent's tool call (none from inside the daemon);
// `request` the tool server's id of the call (a new id without one). Blocks
// until the user answered and, after "Take over now", gave the browser back.
Result<std::string> handoff(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                            const proto::SessionId& agent, const std::string& reason,
                            const std::optional<std::string>& url, const std::optional<std::string>& request);

}  // namespace tools
