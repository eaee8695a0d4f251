// core/permission/scope.h: small matching helpers beside the permission
// rules: whether a configured tool server applies to a project and an agent
// kind, "*" patterns over paths, and the short name memory records for an
// agent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/proto/session_parts.h"

namespace proto {
struct McpServer;
}

namespace permission {

// True when `server` is on, lists `folder` among its projects (or lists none)
// and `agent` among its agent kinds (or lists none). A listed folder matches
// only itself: equal text, equal components, or equal once both resolve.
bool path_allowed(const proto::McpServer& server, const std::optional<std::string>& folder,
                  std::optional<proto::AgentKind> agent);

// `text` against `pattern`, in which each "*" stands for any run of
// characters (also none) and every other character for itself.
bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace permission

// The label project memory records for an agent: for a command of the user's
// own, its `text` with bullets and runs of white space made single spaces,
// cut to 40 characters ("Agent" when that leaves nothing or "Command");
// otherwise the kind's own label.
std::pair<std::string, proto::AgentKind> short_label(proto::AgentKind kind, std::string_view text);
