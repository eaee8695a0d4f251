// cli/daemon/finish/finish.h: taking agents' work into the project. Picking
// the winner of agents that worked on one task, merging several agents'
// branches one after the other, and the pieces both share. Each call runs git
// on the calling thread (a request worker), reads sessions through copies of
// their records and holds no daemon lock across a git run.
//
// Nothing the user left is lost: a session in the middle of a turn is
// refused, every commit in a worktree happens under that worktree's lock,
// and the merge into the main folder refuses uncommitted changes there and
// undoes a merge with conflicts (git::merge_branch).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace finish {

// The branches merged, in order, and the branch they went into.
struct Merged {
  std::vector<std::string> branches;
  std::string into;
};

// What a pick answers: the merge when the winner had a worktree, else the
// id of the last other session, whose removal ends the request.
struct PickAnswer {
  std::optional<Merged> merged;
  std::optional<proto::SessionId> last_removed;
};

// The lock of one worktree folder, shared by everything that commits in it;
// the same mutex for the same folder for the life of the process.
std::shared_ptr<std::mutex> worktree_lock(const std::filesystem::path& folder);

// Refuses a session in a turn: "%{name} is in the middle of a turn; wait for
// it to finish".
Status not_working(const proto::SessionInfo& info);

// The task line of a commit: the prompt when there is one (even empty), else
// the name, else "task"; its first non-blank line cut to 72 characters.
std::string task_line(const proto::SessionInfo& info);

// Commits the worktree's uncommitted work as "voro: <line>" under the
// worktree's lock; whether a commit was made.
Result<bool> commit_worktree(const proto::Worktree& worktree, const std::string& line);

// Keeps `winner`: commits its worktree's work and merges its branch into the
// main folder's branch, then removes the others with their worktrees and
// branches (forced, each branch's tip written to the log first). Refuses,
// before changing anything, a winner that is gone ("The winner no longer
// exists") or in a turn, and another session that is the winner, listed
// twice or of another project; one already gone is passed over. The
// answer: the merge when the winner has a worktree, else the last other
// session, whose removal was announced.
Result<PickAnswer> pick_winner(const vorod::StateHandle& daemon, const proto::SessionId& winner,
                               const std::vector<proto::SessionId>& others);

// Commits each session's work and merges its branch into its main folder's
// branch, in the order given; sessions gone or without a worktree are passed
// over. A failure after some merges: "%{branches} already went in; I stopped
// at %{name}: %{e}". None merged: "No part is in a worktree; there is nothing
// to merge". Announces WorkMerged and raises the project event work_merged.
Result<Merged> merge_parts(const vorod::StateHandle& daemon, const std::vector<proto::SessionId>& ids);

// Tells every client and the project's rules that these sessions' work went
// into `project`.
void announce_merged(vorod::DaemonState& daemon, const std::filesystem::path& project,
                     const std::vector<proto::SessionInfo>& merged);

}  // namespace finish
