// cli/finish.h: `voro pick`, `voro merge` and `voro ship`. The daemon does the
// git work; these name the sessions, send one request and report how it went.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace cli {

// Each argument's session id, in order (one session-list fetch each); the
// first argument that names no session ends it with that error.
Result<std::vector<proto::SessionId>> resolve_sessions(client::Connection& connection,
                                                       const std::vector<std::string>& arguments);

// Keeps the winner: prints "<branches> merged into <branch>; the other
// worktrees were discarded." or, for a winner without a worktree, "Kept
// <name>; the others were discarded, with their worktrees and branches."
// once the last loser's removal is announced.
Status pick(const std::filesystem::path& program, std::string_view winner, const std::vector<std::string>& losers);
// Merges the sessions' branches in order: "<branches> merged into <branch>."
Status merge(const std::filesystem::path& program, const std::vector<std::string>& sessions);
// Opens the pull request and prints its address alone.
Status ship(const std::filesystem::path& program, std::string_view session, bool draft);

}  // namespace cli
