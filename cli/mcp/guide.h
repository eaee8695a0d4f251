// cli/mcp/guide.h: the guide to the tools that `voro mcp` hands an agent in
// its initialize answer. Each sentence names tools of the agent's list and is
// said only when the list holds them, so an agent is never sent to a tool it
// does not have (voro_http comes with vault secrets, the browser's tools with
// a session, the device tools with a mobile app project).
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace mcp {

// The guide for `tools`, an array of tool definitions as tools/list answers
// them; English, with the machine still called a Mac (the caller names it
// for this system).
std::string guide_for(const nlohmann::ordered_json& tools);

}  // namespace mcp
