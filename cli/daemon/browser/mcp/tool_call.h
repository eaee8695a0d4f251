// cli/daemon/browser/mcp/tool_call.h: an agent's call of a voro_browser_*
// tool, from the gateway: the caller check, the arguments read into browser
// actions, the actions run one after the other, and the tool result (text
// items, and a JPEG image item for a capture). The tools offered in a
// listing are here too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"

namespace browser {

// The result of the call of a "voro_browser_…" tool or voro_flow_run over
// daemon connection `connection`; never fails (a failure is a result with
// "isError" true). Blocks until the actions answered. A handoff with
// "_withdraw" true withdraws the browser question "_id" whoever calls.
nlohmann::ordered_json browser_tool_call(const vorod::StateHandle& state, vorod::ConnectionId connection,
                                         const caller::Caller& who, const std::string& name,
                                         const nlohmann::ordered_json& arguments);

// The sixteen browser tools a listing offers for the project (the open
// tool naming its saved logins): none without a browser program.
std::vector<nlohmann::ordered_json> browser_tools(const std::filesystem::path& project);

}  // namespace browser
