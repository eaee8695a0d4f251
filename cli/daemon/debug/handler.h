// cli/daemon/debug/handler.h: the agents' voro_debug calls and the user's
// debug actions from the apps.
//
// One agent's calls run one after the other (its slot's action_lock); while
// the user has taken over, every command but stack is refused at once. The
// user's actions never take the action_lock, so the user can act while an
// agent's call waits for a stop.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/debug_action.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace debug {

// The tool result of one voro_debug call; blocks while the command runs.
nlohmann::ordered_json handle_debug_tool(const vorod::StateHandle& daemon, const caller::Caller& who,
                                         const nlohmann::ordered_json& arguments);

// The user's action on an agent's debug session: the answer or the failure,
// both in the current language.
Result<std::string> app_action(vorod::DaemonState& daemon, const proto::SessionId& agent, const DebugAction& action);

}  // namespace debug
