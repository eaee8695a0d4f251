// cli/daemon/checkpoint/store.h: restore points, commits of a session's whole
// working folder (tracked files as on disk plus the untracked files git does
// not ignore, within limits) written into a private object folder of the
// session that borrows the project's objects through git's alternates. The
// project's index, refs, HEAD and objects are only ever read: a private index
// is built beside the store and deleted again.
//
// Everything runs git through the process runner on the calling thread; the
// checkpoint worker (worker.h) is the only caller during normal operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/checkpoint/repo_paths.h"
#include "core/proto/ids.h"
#include "core/result.h"
#include "core/runner.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::checkpoint {

// The identity of every commit the daemon writes on its own behalf.
inline constexpr std::string_view kAuthorName = "Voro";
inline constexpr std::string_view kAuthorEmail = "voro@localhost";

// Limits of the untracked files one restore point takes in.
inline constexpr std::size_t kMaxUntrackedEntries = 5000;
inline constexpr std::uint64_t kMaxUntrackedFile = 10485760;
inline constexpr std::uint64_t kUntrackedBudget = 67108864;

// The line the commit message body carries when the untracked listing was
// cut short: an undo to such a point must not take missing files for deleted.
inline constexpr std::string_view kCutMark = "untracked listing cut";

struct RestorePoint {
  std::string commit;
  std::string tree;
  std::optional<std::string> head;  // the project's HEAD then; none without commits
  bool cut = false;                 // the untracked listing was cut short
  bool operator==(const RestorePoint& o) const { return tree == o.tree && head == o.head; }
};

// What the conflict forecast gets of a fresh restore point.
struct ForecastSnapshot {
  std::string top;
  std::filesystem::path objects;
  std::filesystem::path store;
  std::string commit;
  proto::SessionId session;
  std::uint64_t created = 0;
};

// Runs a git command (git::isolated_command's): trimmed standard output, or standard error as the message ("failed
// to run git" over the system error when it cannot start).
Result<std::string> run_git(const runner::Command& command);

// git::isolated_command(top) writing objects only into the private store and reading
// the project's objects (and `extra`'s) through alternates.
runner::Command store_command(const RepoPaths& repo, const std::optional<std::filesystem::path>& extra = {});

// The project's object folder: the absolute common git folder + "objects".
Result<std::filesystem::path> common_objects_dir(const std::filesystem::path& dir);

// The store of the folder `dir`, creating `store` when missing.
Result<RepoPaths> open_repo(const std::filesystem::path& dir, const std::filesystem::path& store);

// A name that looks like it holds a secret (the last path component decides).
bool secret_looking(std::string_view path);

// The untracked files of `top` a restore point takes in, in git's order:
// valid UTF-8, not secret-looking, not over the per-file limit or the
// remaining budget, at most kMaxUntrackedEntries entries of git's list
// examined. `cut` is set when the listing had more entries than that or a
// file was left out for the budget.
struct Untracked {
  std::vector<std::string> files;
  bool cut = false;
};
Untracked collect_untracked(const std::filesystem::path& top);

// Feeds the NUL-joined `entries` to `git add --pathspec-from-file=-` on the
// index `index`, objects written as store_command(repo) writes them. The exit
// status does not matter: a file that vanished since the listing only stays out.
Status add_untracked(const RepoPaths& repo, const std::filesystem::path& index,
                     const std::vector<std::string>& entries);

// Writes a restore point; `parent` itself when nothing changed since it.
// The untracked listing and HEAD are read while the private index is brought
// up to date. The index starts from the last point's (point_state.h) when the
// project's index has not moved since, else from a copy of the project's; the
// tracked files whose status data moved and the kept untracked files then go
// into it in one `update-index` (add -u and an add of the list where only
// git can judge an entry). When nothing the last point holds changed as git
// would judge it, the listing is the same and HEAD is too, `parent` comes
// back without any pass of git over the files.
Result<RestorePoint> write_restore_point(const RepoPaths& repo, const std::optional<RestorePoint>& parent);

// The restore point `commit` names (tree, head, cut mark); "restore point not
// found" when it is not a full hex id or cannot be read.
Result<RestorePoint> read_restore_point(const RepoPaths& repo, std::string_view commit,
                                        const std::optional<std::filesystem::path>& extra = {});

// `diff -U0` between two commits, restricted to `paths` when not empty.
Result<std::string> diff(const RepoPaths& repo, std::string_view from, std::string_view to,
                         const std::vector<std::string>& paths);

// Paths that differ between two commits, in git's order (empty on failure).
std::vector<std::string> changed_files(const RepoPaths& repo, std::string_view from, std::string_view to);

// Added and removed lines of `diff --numstat` output, summed over its lines.
struct LineCount {
  std::uint32_t files = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};
LineCount count_numstat(std::string_view numstat);
// One numstat number: "-", "+" or anything that is not a u32 counts 0.
std::uint32_t numstat_number(std::string_view field);

// Counts the change between two commits and adds a Changes entry to the
// session's activity (when it still exists); the number of files.
std::uint32_t record_changes(DaemonState& state, const proto::SessionId& session, const RepoPaths& repo,
                             std::string_view from, std::string_view to, bool restore);
// The counts alone (zero on failure).
LineCount change_counts(const RepoPaths& repo, std::string_view from, std::string_view to);

// Deletes root/rel and then the folders that leaves empty, up to root.
void remove_with_empty_parents(const std::filesystem::path& root, std::string_view rel);

ForecastSnapshot forecast_snapshot(const proto::SessionId& session, const RepoPaths& repo, std::string_view commit);

// The session's private object folder: sessions/<id>/objects.
std::filesystem::path store_dir(const proto::SessionId& session);

// The pieces of NUL-separated git output, empty ones dropped.
std::vector<std::string> split_nul(std::string_view text);
// `items` joined by single NUL bytes, no final one.
std::string join_nul(const std::vector<std::string>& items);

// A fresh name for a private index in the store, and its removal with the
// lock file git may leave beside it.
std::filesystem::path temporary_index(const RepoPaths& repo);
void remove_index(const std::filesystem::path& index);

}  // namespace vorod::checkpoint
