// cli/mcp/tools.h: the agent tools that a `voro mcp-call` child performs
// itself, as an ordinary client of the daemon (start, list and stop agents,
// message them, wait for them, read them, and the coordination tools).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace mcp {

// Performs the agent tool `name` with `arguments` on a connection of its own
// to the daemon (started from `program` when none runs). The text is what the
// model reads; an error becomes a result with isError.
Result<std::string> mcp_tool_call(const std::filesystem::path& program, std::string_view name,
                                  const nlohmann::ordered_json& arguments);

}  // namespace mcp
