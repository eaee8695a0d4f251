/*
 * Runs git to commit an agent's work, to merge branches either way and to describe the result,
 * turning exit codes into values or messages. run_git() serves steps that need the exit code or
 * git's error text; output() serves questions where any failure just means no answer. Each
 * operation makes its checks before it changes anything, and the order of its commands matters.
 * merge_in() can leave conflicts in the folder, and commit_all() refuses that folder until they
 * are resolved, while merge_branch() backs out of a merge that fails.
 */
#include "core/git_work.h"

#include <algorithm>
#include <array>

#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"

namespace git {
namespace {

namespace fs = std::filesystem;
using i18n::translate;

// Compared with the end of the whole name, so ".env.local.example" counts as a template too.
constexpr std::array<std::string_view, 4> kTemplateEndings = {".example", ".sample", ".template", ".dist"};

// An error here means git did not run to an end; a git that ran and failed is a value with a
// nonzero code. Callers test both, in that order.
Result<runner::Finished> run_git(const fs::path& folder, const std::vector<std::string>& args) {
  runner::Command c = command(folder);
  c.args.insert(c.args.end(), args.begin(), args.end());
  return runner::run(c);
}

std::string trimmed(std::string_view bytes) { return std::string(proto::trim(text::lossy_utf8(bytes))); }

// Blank lines are dropped and a last line without a line feed still counts: "a\n\nb" gives "a" and
// "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = proto::trim(text.substr(0, nl));
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& items, std::string_view between) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += between;
    out += item;
  }
  return out;
}

// The filter U keeps unmerged paths only. A failing git gives an empty list, the same as no
// conflicts.
std::vector<std::string> conflicted_files(const fs::path& folder) {
  std::optional<std::string> listed = output(folder, {"diff", "--name-only", "--diff-filter=U"});
  return listed ? lines_of(*listed) : std::vector<std::string>{};
}

// New files of the index (NUL-separated names) that are environment files.
std::vector<std::string> staged_env_files(const fs::path& folder) {
  std::vector<std::string> found;
  // With -z git prints names raw instead of quoting unusual ones. The filter A keeps only files
  // new to the index, so an environment file that is already tracked is left alone.
  Result<runner::Finished> done = run_git(folder, {"diff", "--cached", "--name-only", "-z", "--diff-filter=A"});
  if (!done || done->code != 0) return found;
  std::string_view rest = done->out;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view name = rest.substr(0, nul);
    // Only the last path component is judged, so "app/.env.local" is found as well.
    if (!name.empty() && is_env_name(fs::path(std::string(name)).filename().string())) found.emplace_back(name);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return found;
}

}  // namespace

// ".env" and ".env.production" are environment files; ".env.example" is not, nor is ".envrc",
// which lacks the second dot.
bool is_env_name(std::string_view name) {
  if (name == ".env") return true;
  if (!name.starts_with(".env.")) return false;
  return std::none_of(kTemplateEndings.begin(), kTemplateEndings.end(),
                      [&](std::string_view ending) { return name.ends_with(ending); });
}

Result<std::string> merge_branch(const fs::path& folder, std::string_view branch, std::string_view message) {
  std::optional<std::string> into = output(folder, {"symbolic-ref", "--short", "HEAD"});
  if (!into || into->empty()) return Error(translate("the main repository has no branch (detached HEAD)"));
  // This also keeps a name starting with "-" from reaching `merge` as an option.
  if (!valid_branch_name(folder, branch)) {
    return Error(translate("%{name} is not a valid branch name", {{"name", branch}}));
  }
  // Compares the index and the tracked files with HEAD at once; exit code 0 means no difference.
  Result<runner::Finished> dirty = run_git(folder, {"diff", "--quiet", "HEAD"});
  if (!dirty) return std::move(dirty).error();
  if (dirty->code != 0) {
    return Error(translate("%{path} has uncommitted changes on %{into}; commit or stash them before merging",
                           {{"path", paths::tildify(folder)}, {"into", *into}}));
  }
  Result<runner::Finished> merged =
      run_git(folder, {"merge", "--no-ff", "--no-edit", "-m", std::string(message), std::string(branch)});
  if (!merged) return std::move(merged).error();
  if (merged->code == 0) return *into;
  (void)run_git(folder, {"merge", "--abort"});
  // The message quotes standard output because git prints its CONFLICT lines there, not on
  // standard error.
  return Error(translate("merging %{branch} into %{into} had conflicts and was undone: %{output}",
                         {{"branch", branch}, {"into", *into}, {"output", trimmed(merged->out)}}));
}

Result<bool> commit_all(const fs::path& folder, std::string_view message) {
  // Must come before `add -A`: staging a conflicted file marks it resolved, and its conflict
  // markers would then be committed.
  std::vector<std::string> conflicts = conflicted_files(folder);
  if (!conflicts.empty()) {
    return Error(translate("there are unresolved merge conflicts in %{files}; resolve them first",
                           {{"files", joined(conflicts, ", ")}}));
  }
  Result<runner::Finished> added = run_git(folder, {"add", "-A"});
  if (!added) return std::move(added).error();
  if (added->code != 0) return Error("git add failed: " + trimmed(added->err));
  // A secret file the agent made never goes into history: it stays untracked.
  std::vector<std::string> env = staged_env_files(folder);
  if (!env.empty()) {
    // With --cached only the index entry goes and the file stays on disk; "--" keeps the names
    // from being read as options.
    std::vector<std::string> args = {"rm", "--cached", "-q", "--ignore-unmatch", "--"};
    args.insert(args.end(), env.begin(), env.end());
    Result<runner::Finished> unstaged = run_git(folder, args);
    if (!unstaged) return std::move(unstaged).error();
    if (unstaged->code != 0) return Error("git add failed: " + trimmed(unstaged->err));
  }
  // Asked after the environment files are taken out again, so a folder whose only change is a new
  // .env ends here with no commit.
  Result<runner::Finished> staged = run_git(folder, {"diff", "--cached", "--quiet"});
  if (!staged) return std::move(staged).error();
  if (staged->code == 0) return false;
  Result<runner::Finished> committed = run_git(folder, {"commit", "-q", "-m", std::string(message), "--no-verify"});
  if (!committed) return std::move(committed).error();
  if (committed->code != 0) return Error("git commit failed: " + trimmed(committed->err));
  return true;
}

Result<std::vector<std::string>> merge_in(const fs::path& folder, std::string_view branch, std::string_view message) {
  // MERGE_HEAD exists only while a merge is in progress.
  if (output(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"})) {
    return Error(translate("a previous merge is not finished yet; the agent must finish it"));
  }
  Result<runner::Finished> merged =
      run_git(folder, {"merge", "--no-ff", "--no-edit", "-m", std::string(message), std::string(branch)});
  if (!merged) return std::move(merged).error();
  if (merged->code == 0) return std::vector<std::string>{};
  std::vector<std::string> conflicts = conflicted_files(folder);
  // Unmerged files mean real conflicts, left open on purpose; a failure without them, such as an
  // unknown branch, is aborted below.
  if (!conflicts.empty()) return conflicts;
  (void)run_git(folder, {"merge", "--abort"});
  return Error("git merge failed: " + trimmed(merged->err));
}

std::optional<proto::GitInfo> status_with_base(const fs::path& folder, const std::optional<proto::Worktree>& worktree) {
  std::optional<proto::GitInfo> info = git::status(folder);
  if (!info || !worktree) return info;
  std::optional<std::string> base = output(worktree->repo, {"symbolic-ref", "--short", "HEAD"});
  if (base && !base->empty()) {
    info->base = *base;
    // Counted in the worktree, whose HEAD is the one meant; it shares its branches with the main
    // repository. A failed count shows as 0.
    info->base_behind = count_commits(worktree->path, "HEAD", *base).value_or(0);
  }
  return info;
}

std::string diff_stat(const fs::path& folder, std::string_view base, std::string_view branch) {
  // Three dots compare `branch` with its merge base, so later commits on `base` do not show up as
  // changes.
  return output(folder, {"diff", "--stat", std::string(base) + "..." + std::string(branch)}).value_or("");
}

}  // namespace git
