// cli/daemon/session/worktree.h: an agent's own git worktree. A session that
// asks for one gets a folder under <home>/worktrees/<repository>/<name> on a
// branch of its own ("voro/<name>" unless the request names one), and the
// project's environment files that git leaves out (.env and its kin) are
// copied in from the main repository.
//
// Names from a request reach git only after a check: agents may send them,
// and a name such as "-f" or "--no-checkout" must never read as an option.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace worktree {

// Makes the worktree for a session asked for in `folder`. `label` names it
// when no `branch` is given (the session's name, else its prompt's first
// line, else "agent"). A name already taken on disk (or, for a branch of our
// own, as a branch) gets "-2", "-3", ... Fails with "%{path} is not a git
// repository", "%{name} is not a valid branch name" (a branch or base that
// git would misread; nothing is made then), the error of making the parent
// folder, "failed to run git" or "git worktree add failed: <git's words>".
Result<proto::Worktree> create(const std::filesystem::path& folder, const std::optional<std::string>& branch,
                               const std::string& label, const std::optional<std::string>& base);

// Checks the `.git` file of the worktree, the link git follows to the
// project's repository: one that is damaged (a folder, no link to a folder)
// is set aside and git writes it anew from the project's record of the
// worktree; a missing one too, while the checkout is there. The line for the
// daemon's log; none when the link was sound (it is made 0600 then).
std::optional<std::string> mend_link(const proto::Worktree& worktree);

// The environment files of `repo`, relative and sorted: regular files named
// ".env" or ".env.<x>" (not the .example, .sample, .template or .dist ones)
// of at most 256 KiB, at most three folders deep, outside hidden folders and
// build or dependency folders.
std::vector<std::filesystem::path> env_files(const std::filesystem::path& repo);

// Copies each file from the worktree's repository into the worktree; what
// was copied. Nothing the branch brought is touched: a target that exists in
// any form (a dangling link too) stays, a missing parent folder is not made,
// and a parent that resolves outside the worktree is skipped. Failures skip
// the file silently.
std::vector<std::filesystem::path> copy_env_files(const proto::Worktree& worktree,
                                                  const std::vector<std::filesystem::path>& files);

// Whether `inner` is `outer` or lies below it, component by component.
bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The largest environment file that is copied.
inline constexpr std::uintmax_t kMaxEnvFile = 256 * 1024;

}  // namespace worktree
