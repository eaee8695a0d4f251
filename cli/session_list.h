// cli/session_list.h: `voro ls [--json]`, and `voro` with no subcommand: the
// sessions the daemon knows, in its order, one coloured line each for a
// person or their full records as JSON for a script. Connecting starts the
// daemon when none runs (never on another fleet machine).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/session.h"
#include "core/result.h"

namespace cli {

// What an empty list prints.
inline constexpr std::string_view kNoAgents = "No agents. Start one with: voro new \"your task\"\n";

// The line (and, with an attention text, the second line) of one session,
// its age counted to `now` (ms since the epoch).
std::string session_lines(const proto::SessionInfo& session, std::uint64_t now);

// The list as a JSON array, two blanks of indent per level, and a line end.
Result<std::string> sessions_json(const std::vector<proto::SessionInfo>& sessions);

// The `ls` handler.
Status list_sessions(const std::filesystem::path& program, bool json);

}  // namespace cli
