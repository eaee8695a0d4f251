// core/git.h: the one way voro asks git about a folder. A call starts the
// outside program `git -C <folder>` through the process runner, runs it to
// the end on the calling thread and turns its output into plain values (only
// the main-repository questions read the repository's files first); the
// module keeps no state, so any thread may call it.
//
// The runner never says why git failed: a git that cannot start, exits with
// anything but 0 or is missing looks the same to callers ("nothing").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"
#include "core/runner.h"

namespace git {

// `git -C <folder>`, not yet started, with our environment plus
// GIT_OPTIONAL_LOCKS=0 (frequent reads never take the repository's lock files
// while the user works in it) and LC_ALL=C (untranslated output).
runner::Command command(const std::filesystem::path& folder);

// `git -C <folder>` for the daemon's own object stores: our environment
// without the variables that would point git at another repository, index
// or object folder, plus GIT_OPTIONAL_LOCKS=0, LC_ALL=C and
// GIT_LITERAL_PATHSPECS=1 (a file named "*" matches only itself).
runner::Command isolated_command(const std::filesystem::path& folder);

// Whether `id` is a full commit id (40 or 64 lower-case hex digits).
bool full_commit_id(std::string_view id);

// The standard output of `git -C <folder> <args>` when git exits with 0:
// invalid UTF-8 replaced, trailing white space removed, leading kept. Nothing
// when git cannot start or fails; its standard error is always dropped.
std::optional<std::string> output(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The main repository's folder of the repository holding `folder` (for a
// linked worktree, the repository that owns it): the parent of the common
// git folder when that ends in ".git", else the top level of the work tree,
// else `folder` itself. The usual layouts (a repository, a linked worktree,
// a plain folder) are read from the files; git is started only for the rest.
std::filesystem::path common_root(const std::filesystem::path& folder);
// The same answer from git alone: `rev-parse --git-common-dir`, then
// `rev-parse --show-toplevel`.
std::filesystem::path common_root_by_git(const std::filesystem::path& folder);

// The main repository's folder read from the files alone, without starting
// git: for a linked worktree whose ".git" file and private folder point at
// each other, the folder owning the common git folder; else `folder` in
// canonical form (unchanged when it cannot be resolved).
std::filesystem::path main_repo(const std::filesystem::path& folder);

// Whether the local branch `name` exists.
bool branch_exists(const std::filesystem::path& folder, std::string_view name);

// `branch -D <name>`; the outcome is ignored.
void delete_branch(const std::filesystem::path& folder, std::string_view name);

// Whether `name` may name a branch that a request asks for: it does not
// start with "-" and `check-ref-format --branch` gives it back unchanged.
bool valid_branch_name(const std::filesystem::path& folder, std::string_view name);
// Whether `base` names a commit (`rev-parse --verify <base>^{commit}`); a
// name starting with "-" never does.
bool resolves_to_commit(const std::filesystem::path& folder, std::string_view base);

// One worktree of `worktree list --porcelain`.
struct WorktreeListing {
  std::string path;
  std::optional<std::string> head;
  std::optional<std::string> branch;  // "refs/heads/" removed; none when detached
  bool operator==(const WorktreeListing&) const = default;
};

// The repository's worktrees, the main one first; nothing when git fails.
std::optional<std::vector<WorktreeListing>> worktrees(const std::filesystem::path& folder);
// The entries of `worktree list --porcelain` output, in git's order.
std::vector<WorktreeListing> parse_worktrees(std::string_view porcelain);

// `worktree remove [--force] <path>` in the worktree's repository. Fails with
// git's standard error, trimmed, or with the error that kept git from starting.
Status worktree_remove(const proto::Worktree& worktree, bool force);

// Whether git ignores at least one of `paths` (`check-ignore`); false for an
// empty list (git is not run) or when git cannot tell.
bool any_ignored(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths);

// `rev-list --count <from>..<to>` in the folder; nothing when git fails or
// does not print a decimal that fits 32 bits (a leading "+" is taken).
std::optional<std::uint32_t> count_commits(const std::filesystem::path& folder, std::string_view from,
                                           std::string_view to);

// The folder's working state: branch (empty on a detached head), ahead and
// behind its upstream, changed and untracked files, and the lines added and
// removed against HEAD, the lines of untracked text files counting as added.
// `base` and `base_behind` are left empty: only the caller knows a base.
// Nothing when the folder is not in a work tree (or git fails).
std::optional<proto::GitInfo> status(const std::filesystem::path& folder);

// The parts of status(), exposed for their tests.
//
// Counts and branch from `status --porcelain=v2 --branch` output.
proto::GitInfo parse_status(std::string_view porcelain);
// Adds the two count columns of `diff --numstat` output to added/removed;
// a column that is not a number (a binary file's "-") adds nothing.
void add_numstat(std::string_view numstat, proto::GitInfo& info);
// The count of rev-list --count output, as count_commits() reads it.
std::optional<std::uint32_t> parse_count(std::string_view text);

// Limits of the line count of untracked files: the listing is read for at
// most kMaxUntracked names, only regular files of at most kMaxUntrackedFile
// bytes are read, and at most kUntrackedBudget bytes in all.
inline constexpr std::size_t kMaxUntracked = 300;
inline constexpr std::uint64_t kMaxUntrackedFile = 512 * 1024;
inline constexpr std::uint64_t kUntrackedBudget = 4 * 1024 * 1024;

// Lines of one file's bytes: its line feeds, plus one when the last line has
// none; 0 for an empty file or one with a NUL among its first 8000 bytes.
std::uint32_t count_lines(std::string_view bytes);

}  // namespace git
