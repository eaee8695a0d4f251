// cli/daemon/fork/fork.h: alternative timelines. A fork starts another coding
// agent in a worktree of its own whose files are exactly those of one restore
// point of the source session, told what the source had been asked and had
// answered up to that point; keeping a line brings the line's files back
// into the source's folder and removes the line for good.
//
// Both run on threads of their own ("fork", "adopt") and talk to the
// restore-point worker through its job channel; sessions are read through
// copies and locked only to append an activity entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/activity.h"
#include "core/proto/create_request.h"
#include "core/result.h"

namespace timeline {

// The session's activity entries whose time is at `since` or later, in file
// order; unreadable lines are skipped, a missing file gives none.
std::vector<proto::ActivityEntry> read_since(const proto::SessionId& id, std::uint64_t since);

// The time up to which the source's history belongs to restore point `point`:
// the end of the turn that ended at it, or just before the prompt of the turn
// that started from it. None when no Changes entry names it.
std::optional<std::uint64_t> point_time(const std::vector<proto::ActivityEntry>& entries, std::string_view point);

// The first prompt of a new line (English, never translated).
std::string timeline_prompt(proto::AgentKind source_kind, const std::vector<proto::ActivityEntry>& entries,
                            std::uint64_t time, const std::optional<std::string>& instruction);

// Writes the files of `point` (a commit of the private store `store`, which
// borrows from `objects`) into `worktree`, deleting what exists at `base` but
// not at the point. A private index in the store is used and always deleted;
// a name that is absolute or holds ".." is never deleted.
Status write_point_files(const std::filesystem::path& store, const std::filesystem::path& objects,
                         const std::string& point, const std::string& base, const std::filesystem::path& worktree);

// Starts the new line; its id. `point` must be a full hex commit id when given.
Result<proto::SessionId> fork_session(const vorod::StateHandle& daemon, const proto::SessionId& source,
                                      const std::optional<std::string>& point, const proto::AgentSpec& agent,
                                      const std::optional<std::string>& instruction,
                                      const std::optional<proto::SessionId>& parent);

// Keeps the line `line`: the source's id and the number of files restored.
// A restore point of the source's folder is taken first and noted in the
// source's activity, so that the files the keep overwrites can come back.
Result<std::pair<proto::SessionId, std::uint32_t>> keep_line(const vorod::StateHandle& daemon,
                                                             const proto::SessionId& line);

}  // namespace timeline
