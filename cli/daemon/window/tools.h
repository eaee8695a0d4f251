// cli/daemon/window/tools.h: the voro_window_* tools as agents call them:
// who may call, the list tool and its request to the user, and the checks
// every other tool passes first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/window.h"

namespace windows {

// The window tools to list: voro_window_list for everyone; the acting ones
// only for an agent that holds a window.
std::vector<nlohmann::ordered_json> window_tools_for(const std::optional<proto::SessionId>& agent);
// One call; `name` begins with "voro_window_".
nlohmann::ordered_json handle_window_tool(vorod::DaemonState& state, const caller::Caller& who,
                                          const std::string& name, const nlohmann::ordered_json& arguments);
// The block that carries text read from a window to an agent: data between
// two fence lines of one random tag.
std::string fenced(const std::string& intro, const std::vector<std::string>& lines);
// The list tool's answer for this slot (none: no window granted).
std::string list_lines(const std::optional<window::WindowInfo>& granted, bool closed, bool taken, bool helper_found);

}  // namespace windows
