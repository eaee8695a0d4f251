#include "cli/mcp/tools.h"

#include <nlohmann/json.hpp>

namespace mcp {

Result<std::string> mcp_tool_call(const std::filesystem::path&, std::string_view name, const nlohmann::ordered_json&) {
  return Error("unknown tool: " + std::string(name));
}

}  // namespace mcp
