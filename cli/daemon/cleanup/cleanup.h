// cli/daemon/cleanup/cleanup.h: the agents' worktrees as the Cleanup view
// shows them, and their removal. Every listing looks at the disk, git and the
// sessions afresh; nothing is kept between calls, so any request thread may
// list or clean at the same time as another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/board.h"

namespace cleanup {

// One session's places: its folder and its worktree, both canonical.
struct SessionPlace {
  std::filesystem::path cwd;
  std::optional<std::filesystem::path> worktree;
  proto::SessionId id;
  bool alive = false;  // neither Exited nor Lost
};

// A worktree to describe: its repository's main folder, its own canonical
// folder, HEAD and branch as git lists them, and the repository's branch.
struct WorktreeCandidate {
  std::filesystem::path repo;
  std::filesystem::path path;
  std::optional<std::string> head;
  std::optional<std::string> branch;
  std::optional<std::string> base;
};

// What a removal did: the worktrees removed, the bytes they held, the
// branches kept because git would not delete them, and one sentence per
// worktree left in place.
struct CleanResult {
  std::uint32_t removed = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> kept_branches;
  std::vector<std::string> errors;
};

// The size walk of one worktree stops at this many entries or bytes.
inline constexpr std::uint64_t kMaxWalkEntries = 200000;
inline constexpr std::uint64_t kMaxWalkBytes = 1999999999;
// Worktrees measured at once.
inline constexpr std::size_t kMaxWorkers = 6;

// `path` with links and relative parts resolved; unchanged when that fails.
std::filesystem::path canonical(const std::filesystem::path& path);

// Every worktree of the repositories of the sessions and of the folders under
// <home>/worktrees that lies in that folder or is a session's worktree,
// sorted by repository, the most recently changed first within one. Never
// fails: what cannot be read is left out, or counted as unsaved changes.
std::vector<proto::WorktreeEntry> worktree_entries(vorod::DaemonState& state);

// The entry of one candidate: its session, whether it is merged into the
// base branch or has unsaved changes, and its size.
proto::WorktreeEntry entry_for(const WorktreeCandidate& candidate, const std::vector<SessionPlace>& places);

// Removes the listed worktrees one after the other, refusing a folder that is
// not an agent worktree, one an agent uses, and (without `force`) one with
// unsaved changes. Only branches of our own ("voro/...") are deleted, with
// `branch -d`: an unmerged one is kept and named.
CleanResult clean_worktrees(vorod::DaemonState& state, const std::vector<std::filesystem::path>& paths, bool force);

}  // namespace cleanup
