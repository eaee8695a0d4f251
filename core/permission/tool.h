// core/permission/tool.h: a permission request for one tool call of an agent
// CLI (Bash, Read, Edit, WebFetch, tool-server tools, ...) and for a shell
// command line on its own.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/permission/workspace.h"

namespace permission {

// The request for a shell command line: described, rated, and without a
// rule when the rating is not Safe.
Request command_request(std::string_view command, const Workspace& ws);
// The request for tool `name` called with `input`. Never fails.
Request describe_tool(std::string_view name, const nlohmann::ordered_json& input, const Workspace& ws);

}  // namespace permission
