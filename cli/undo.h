// cli/undo.h: `voro undo SESSION`, the session's files back to how they were
// before the agent's last turn that changed something (the newest Changes
// entry of its activity log, a previous undo's included, so running it again
// undoes the undo).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/activity.h"
#include "core/result.h"

namespace cli {

// The `from` of the newest Changes entry; none when there is none.
std::optional<std::string> undo_point(const std::vector<proto::ActivityEntry>& entries);

// The `undo` handler.
Status undo(const std::filesystem::path& program, std::string_view session);

}  // namespace cli
