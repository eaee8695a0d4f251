#include "core/permission/tool.h"

#include <nlohmann/json.hpp>

namespace permission {

Request command_request(std::string_view, const Workspace&) { return {}; }
Request describe_tool(std::string_view, const nlohmann::ordered_json&, const Workspace&) { return {}; }

}  // namespace permission
