// cli/cleanup.h: `voro cleanup`: the agents' worktrees with their state and
// size, and with --clean the removal of those no longer needed (merged or
// without a session, and clean unless --force), confirmed on a terminal
// unless --yes is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/board.h"
#include "core/result.h"

namespace cli {

Status cleanup(const std::filesystem::path& program, bool clean, bool yes, bool force);

// Whether --clean takes the entry: no agent runs in it, its work is merged
// or no session owns it, and it holds no unsaved changes unless `force`.
bool removable(const proto::WorktreeEntry& entry, bool force);

// One listed worktree: state, size, age, branch and folder.
std::string worktree_line(const proto::WorktreeEntry& entry, std::uint64_t now_ms);

}  // namespace cli
