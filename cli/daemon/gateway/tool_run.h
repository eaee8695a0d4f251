// cli/daemon/gateway/tool_run.h: the mark a tool call leaves on the session
// that made it: a ToolRun entry in its activity, and one more tool call in
// its count for the agents whose own hooks do not count them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace gateway {

// Appends ToolRun to the session's activity and counts the call.
void record_tool_run(vorod::DaemonState& state, const proto::SessionId& session, const std::string& label,
                     const nlohmann::ordered_json& result, std::uint64_t ms);

}  // namespace gateway
