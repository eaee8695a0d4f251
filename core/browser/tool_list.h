// core/browser/tool_list.h: the definitions of the agents' browser tools as
// they appear in a tool listing: name, the description the agent reads and
// the JSON schema of the arguments (read by tool_args.h, which accepts more
// than the schemas announce). Key order is part of the form; the tools
// declare no annotations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace browser {

// The sixteen browser tools in their listing order: open, snapshot, click,
// fill, press, wait, screenshot, eval, errors, console, network, inspect,
// emulate, matrix, mock, handoff. With saved logins, the open tool's
// description ends " Saved logins of this project: <names joined by ", ">.".
std::vector<nlohmann::ordered_json> browser_tool_list(const std::vector<std::string>& logins);

// One definition {"name": "voro_browser_<short_name>", "description",
// "inputSchema": {"type": "object", "properties", "required" only when
// `required` is not empty}}.
nlohmann::ordered_json build_tool_schema(std::string_view short_name, std::string description,
                                         nlohmann::ordered_json properties, const std::vector<std::string>& required);

// The matrix's default widths as a JSON array of integers.
nlohmann::ordered_json default_widths();

}  // namespace browser
