// cli/handoff.h: `voro handoff SESSION [--to AGENT] [NOTE]...`, another agent
// picking up a session's task in the same folder, with a summary of what
// was done and the note as what the user wants now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace cli {

// Who takes over when the user names nobody: Codex after Claude Code, else
// Claude Code.
proto::AgentKind handoff_default(proto::AgentKind from);

// The `handoff` handler.
Status handoff(const std::filesystem::path& program, std::string_view session, const std::optional<std::string>& to,
               const std::vector<std::string>& note);

}  // namespace cli
