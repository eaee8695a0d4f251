// core/window/tools.h: the window tools as agents see them: each tool's
// name, description and input schema, exactly, keys in a fixed order.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace window {

using Json = nlohmann::ordered_json;

// voro_window_list, offered to every caller.
Json window_list_definition();
// The six action tools, for an agent that holds a granted window:
// snapshot, click, fill, scroll, press, screenshot.
std::vector<Json> window_tool_definitions();
// {"name": "voro_window_<short>", "description", "inputSchema": {"type":
// "object", "properties", ["required"]}}; "required" only when not empty.
Json window_tool_definition(std::string_view short_name, std::string_view description, Json properties,
                            const std::vector<std::string_view>& required);
Json string_property(std::string_view description);
Json boolean_property(std::string_view description);

}  // namespace window
