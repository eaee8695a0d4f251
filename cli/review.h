// cli/review.h: `voro review SESSION [--by <BY>]`, another agent reviews the
// session's changes and hands the review straight back to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace cli {

// The reviewer when none is named: Codex for a Claude Code session, Claude
// Code for every other kind.
proto::AgentKind default_reviewer(proto::AgentKind author);

// The `review` handler.
Status review(const std::filesystem::path& program, std::string_view session, const std::optional<std::string>& by);

}  // namespace cli
