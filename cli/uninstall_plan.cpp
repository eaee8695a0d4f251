// The uninstall plan: what lies on this computer, read without changing
// anything. The git questions (main repository, worktree list, changes) are
// asked the way the rest of voro asks them: `git -C <folder>` with
// GIT_OPTIONAL_LOCKS=0 and LC_ALL=C, standard error dropped.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/uninstall.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/runner.h"
#include "core/versioned.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace uninstall {
namespace {

namespace fs = std::filesystem;

runner::Env git_env() {
  // The two names are dropped before they are added, so the child gets one value for each and not
  // the user's own beside it.
  runner::Env env = environment_without({"GIT_OPTIONAL_LOCKS", "LC_ALL"});
  env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  env.emplace_back("LC_ALL", "C");
  return env;
}

// git's output as text without trailing white space; none when git cannot
// run or fails.
std::optional<std::string> git(const path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string()});
  Result<runner::Finished> ran = runner::run({.program = "git", .args = std::move(args), .env = git_env()});
  // A git ended by a signal has no code, which also differs from 0 and counts as failed.
  if (!ran || ran->code != 0) return std::nullopt;
  std::string out = text::lossy_utf8(ran->out);
  // For output that is only white space the search gives npos, npos + 1 wraps to 0, and the whole
  // string is erased.
  out.erase(out.find_last_not_of(" \t\r\n\f\v") + 1);
  return out;
}

// The main repository's folder of the repository holding `folder`.
path common_root(const path& folder) {
  std::optional<std::string> common = git(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (common) {
    path p(*common);
    // For a worktree of /src/app git answers /src/app/.git, so the parent is the repository's
    // folder. A shared folder with another name falls through to the top level question.
    if (p.filename() == ".git" && p.has_parent_path()) return p.parent_path();
  }
  std::optional<std::string> top = git(folder, {"rev-parse", "--show-toplevel"});
  // Where git gives no answer the folder itself is returned, and find_worktrees drops it because
  // it equals the candidate.
  return top ? path(*top) : folder;
}

// The paths of `git worktree list --porcelain`, main worktree included; none
// when git fails.
std::optional<std::vector<path>> listed_worktrees(const path& repository) {
  std::optional<std::string> out = git(repository, {"worktree", "list", "--porcelain"});
  if (!out) return std::nullopt;
  std::vector<path> found;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The prefix "worktree " is 9 characters long; the rest of the line is the path, spaces
    // included.
    if (line.starts_with("worktree ")) found.emplace_back(line.substr(9));
  }
  return found;
}

bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  // is_directory follows links, so a link to a folder needs the second test; following it could
  // lead out of the root.
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Every folder inside every folder of `root`.
std::vector<path> candidates(const path& root) {
  std::vector<path> out;
  std::error_code ec;
  for (const fs::directory_entry& project : fs::directory_iterator(root, ec)) {
    if (!is_real_folder(project)) continue;
    // A separate error code for the inner folder: one that cannot be opened yields no entries, and
    // the walk goes on with the next project.
    std::error_code inner;
    for (const fs::directory_entry& entry : fs::directory_iterator(project.path(), inner)) {
      if (is_real_folder(entry)) out.push_back(entry.path());
    }
  }
  return out;
}

path canonical_or_same(const path& p) {
  std::error_code ec;
  path real = fs::canonical(p, ec);
  return ec ? p : real;
}

bool is_inside(const path& p, const path& folder) {
  // Compares whole path components, not characters: /d/wt2 is not inside /d/wt, while /d/wt/a is.
  // The folder itself is not inside either, as nothing of `p` is left over.
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return end == folder.end() && rest != p.end();
}

std::optional<std::string> read_trimmed(const path& p) {
  const std::optional<std::string> read = versioned::read_bytes_or_none(p);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  // A blank file gives an empty string, so callers can tell it from one that could not be read.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The worktree's record inside its repository, accepted only when it lies in a
// "worktrees" folder and its "gitdir" file names this worktree's .git back.
std::optional<path> admin_folder(const path& worktree) {
  std::optional<std::string> dot_git = read_trimmed(worktree / ".git");
  if (!dot_git || !dot_git->starts_with("gitdir:")) return std::nullopt;
  std::string rest = dot_git->substr(7);
  rest.erase(0, rest.find_first_not_of(" \t\r\n\f\v"));
  std::error_code ec;
  // Joining with an absolute right side drops the left one, so this handles both an absolute
  // record path and one relative to the worktree.
  path admin = fs::canonical(worktree / rest, ec);
  if (ec || admin.parent_path().filename() != "worktrees") return std::nullopt;
  std::optional<std::string> back = read_trimmed(admin / "gitdir");
  if (!back) return std::nullopt;
  path named = fs::canonical(admin / *back, ec);
  if (ec) return std::nullopt;
  // Both sides are made canonical, so different spellings of the same file compare equal. This
  // match matters because the returned folder is later deleted with all it holds.
  path own = fs::canonical(worktree / ".git", ec);
  if (ec || named != own) return std::nullopt;
  return admin;
}

bool has_changes(const path& worktree) {
  std::optional<std::string> out = git(worktree, {"status", "--porcelain", "--untracked-files=normal"});
  // When git cannot tell, the worktree counts as changed, so the plan warns rather than stays
  // silent. Untracked files count as changes too.
  return !out || !out->empty();
}

std::size_t count_live_agents() {
  std::size_t live = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(paths::pty_dir(), ec)) {
    // Counts socket files by their extension alone; none of them is connected to.
    if (entry.path().extension() == ".sock") ++live;
  }
  return live;
}

bool is_folder(const path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::vector<path> own_shortcuts() {
  path link = paths::home_dir() / ".local" / "bin" / "voro";
  std::error_code ec;
  // Reading fails for an ordinary file of that name, which is then not taken for a shortcut.
  path target = fs::read_symlink(link, ec);
  if (ec || !paths::is_own_program(target)) return {};
  return {link};
}

}  // namespace

runner::Env environment_without(std::initializer_list<std::string_view> names) {
  runner::Env env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view pair(*entry);
    // Splits at the first "=", so a value may contain more of them: "A=b=c" becomes A and "b=c".
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = pair.substr(0, eq);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    env.emplace_back(std::string(name), std::string(pair.substr(eq + 1)));
  }
  return env;
}

std::vector<Repository> find_worktrees(const path& worktrees_dir) {
  std::error_code ec;
  // The listed worktrees are compared with this root component by component, so both sides must be
  // canonical. A missing folder means there are no worktrees.
  path root = fs::canonical(worktrees_dir, ec);
  if (ec) return {};
  // The set merges worktrees of the same repository and keeps the folders sorted, which gives the
  // result its order.
  std::set<path> repositories;
  for (const path& candidate : candidates(root)) {
    path repository = common_root(candidate);
    if (repository != candidate) repositories.insert(repository);
  }
  std::vector<Repository> out;
  for (const path& repository : repositories) {
    std::optional<std::vector<path>> listed = listed_worktrees(repository);
    if (!listed) continue;
    Repository repo{repository, {}};
    for (const path& listed_path : *listed) {
      path folder = canonical_or_same(listed_path);
      // git lists the main worktree and those the user made elsewhere as well; only the ones under
      // the root belong to the plan.
      if (!is_inside(folder, root)) continue;
      repo.worktrees.push_back({folder, admin_folder(folder), has_changes(folder)});
    }
    if (!repo.worktrees.empty()) out.push_back(std::move(repo));
  }
  return out;
}

std::optional<path> app_bundle_of(const path& program) {
  // Checks the three levels above the program by name: /a/X.app/Contents/Helpers/p gives /a/X.app.
  path helpers = program.parent_path();
  path contents = helpers.parent_path();
  path bundle = contents.parent_path();
  if (helpers.filename() != "Helpers" || contents.filename() != "Contents" || bundle.extension() != ".app") {
    return std::nullopt;
  }
  return bundle;
}

Plan make_plan(const path& program, bool keep_data) {
  Plan plan;
  plan.data_folder = paths::voro_home();
  // Being set is enough, even to an empty value.
  plan.custom_home = std::getenv("VORO_HOME") != nullptr;
  plan.live_agents = count_live_agents();
  // Keeping the data leaves `secrets` and `repositories` empty as well, and run_steps then skips
  // those steps.
  if (keep_data) {
    plan.keep_data = plan.data_folder;
  } else {
    if (is_folder(plan.data_folder)) plan.remove_data = plan.data_folder;
    plan.repositories = find_worktrees(paths::worktrees_dir());
    if (is_folder(plan.data_folder / "secrets")) plan.secrets = plan.data_folder / "secrets";
  }
  // Returning here leaves the app, label, login item and shortcuts unset, since they do not belong
  // to a custom home.
  if (plan.custom_home) return plan;
  plan.app_bundle = app_bundle_of(program);
  plan.helper_label = "com.voro.app.helper";
  path login_item = paths::home_dir() / "Library" / "LaunchAgents" / (*plan.helper_label + ".plist");
  std::error_code ec;
  // The label is set regardless, while the old login item enters the plan only if its file exists.
  if (fs::exists(login_item, ec)) plan.login_item = login_item;
  plan.shortcuts = own_shortcuts();
  return plan;
}

}  // namespace uninstall
