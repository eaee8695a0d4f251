// core/git_work.h: the git steps that take an agent's work: committing what
// it left in its folder, merging its branch into the main folder's branch,
// bringing a base branch into a worktree, and the summaries shown beside
// them. Every step runs `git -C <folder>` through git::command on the calling
// thread and keeps no state; callers make sure two steps never run on one
// folder at once.
//
// Nothing the user left is lost: a merge into the main folder refuses to
// start over uncommitted tracked changes and never leaves a half-done merge,
// and a commit never takes in a new environment file (.env and its kin).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace git {

// Merges `branch` into the branch checked out in `folder` (the main
// repository's working folder) with a merge commit carrying `message`; the
// name of that branch. Fails, having changed nothing, with "the main
// repository has no branch (detached HEAD)", "%{name} is not a valid branch
// name", "%{path} has uncommitted changes on %{into}; commit or stash them
// before merging" (untracked files do not count), or, after `merge --abort`,
// "merging %{branch} into %{into} had conflicts and was undone: <git's lines>".
Result<std::string> merge_branch(const std::filesystem::path& folder, std::string_view branch,
                                 std::string_view message);

// Stages everything in `folder` except new environment files and commits it
// with `message`, skipping the project's hooks; whether a commit was made.
// Refuses "there are unresolved merge conflicts in %{files}; resolve them
// first"; fails with "git add failed: …" or "git commit failed: …".
Result<bool> commit_all(const std::filesystem::path& folder, std::string_view message);

// Merges `branch` into the branch of `folder` (a worktree); the files left in
// conflict, empty when it went through. A merge with conflicts stays in
// progress for the agent to finish. Refuses "a previous merge is not finished
// yet; the agent must finish it"; a merge that failed otherwise is aborted:
// "git merge failed: …".
Result<std::vector<std::string>> merge_in(const std::filesystem::path& folder, std::string_view branch,
                                          std::string_view message);

// status() of `folder`, with `base` (the branch of the worktree's main
// repository) and `base_behind` (commits of that base missing from HEAD) when
// a worktree is given. None when the status cannot be read.
std::optional<proto::GitInfo> status_with_base(const std::filesystem::path& folder,
                                               const std::optional<proto::Worktree>& worktree);

// `diff --stat <base>...<branch>` in `folder`; "" when git fails.
std::string diff_stat(const std::filesystem::path& folder, std::string_view base, std::string_view branch);

// Whether a file name (no folder) is an environment file that stays out of
// git: ".env" or ".env.<x>", but not the .example, .sample, .template or
// .dist ones.
bool is_env_name(std::string_view file_name);

}  // namespace git
