// cli/daemon/browser/flows/replay.h: an agent's replay of a recorded flow in
// its own browser. Each step goes through the browser tools' own actions
// (open, click, fill, press), so the guard, the sealed sites and the user's
// takeover treat it as a direct call; on top of them the replay checks that
// each step landed where the recording said, signs in with the flow's
// login, hands the browser to the user for sign-ins and secret fields, and
// follows an element the page renamed (rewriting the file after a complete
// run). Runs on the caller's thread and blocks it for the whole replay.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace flows {

// "Flow “NAME” ran (N steps):" and one line per step; or the error "Flow
// “NAME” stopped at step n of N: …", the steps done and the hint to carry
// on by hand. Errors before the first step (no such flow, parameters) are
// their own texts.
Result<std::string> run_flow(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                             const proto::SessionId& agent, const std::string& name,
                             const std::map<std::string, std::string>& params);

}  // namespace flows
