// cli/mcp/catalogue.h: the tools that `voro mcp` offers by itself, before the
// gateway's: the eighteen agent tools, the plan tool and the orchestrator's
// reply tool. Each definition is a JSON object "name", "description",
// "inputSchema" in that order (the order is on the wire); none carries
// annotations. The texts are English and fixed, whatever the project, the
// session or the language.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace mcp {

// The eighteen agent tool definitions, in list order.
nlohmann::ordered_json agent_tool_list();
// The agent tools without voro_wait and voro_request_review, as the
// orchestrator gets them.
nlohmann::ordered_json orchestrator_tools();
// voro_plan_set.
nlohmann::ordered_json plan_tool_definition();
// voro_reply, the orchestrator's only way to talk to the user.
nlohmann::ordered_json reply_tool_definition();

}  // namespace mcp
