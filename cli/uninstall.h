// cli/uninstall.h: `voro uninstall [--yes] [--keep-data]`. Without --yes it
// only prints the plan. With it, it quits the macOS app and its helper, stops
// the daemon with every agent, takes voro out of the Login Items, deletes the
// stored keys and secrets, removes the command-line shortcut, moves the data
// folder and the app to the Trash and unregisters the agents' worktrees from
// their repositories. --keep-data keeps the data folder (and so the secrets
// and worktrees). With a custom VORO_HOME only that folder, its secrets and
// its worktrees are handled.
//
// Every run computes the plan from the file system and the environment; the
// outside programs (ps, launchctl, the app, git) run through runner::run.
// Typed in an agent's terminal (VORO_SESSION_ID set), `--yes` hands the work
// to a copy of itself in its own session, since ending the agents ends that
// terminal, and logs it to a fresh file in the temporary folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

namespace cli {
struct Context;
}
namespace cmd {
struct Uninstall;
}

namespace uninstall {

using std::filesystem::path;

struct Worktree {
  path folder;                // canonical
  std::optional<path> admin;  // its record inside the repository, when it names the worktree back
  bool dirty = false;         // uncommitted changes, or git could not tell
};

struct Repository {
  path folder;
  std::vector<Worktree> worktrees;
};

// What an uninstall would do; an absent item is left alone.
struct Plan {
  path data_folder;
  bool custom_home = false;  // VORO_HOME is set
  std::size_t live_agents = 0;
  std::optional<path> remove_data;  // the data folder to move to the Trash
  std::optional<path> keep_data;    // the data folder kept by --keep-data
  std::vector<Repository> repositories;  // sorted by folder
  std::optional<path> secrets;
  std::optional<path> app_bundle;
  std::optional<std::string> helper_label;
  std::optional<path> login_item;
  std::vector<path> shortcuts;
};

// The plan for the running `program`.
Plan make_plan(const path& program, bool keep_data);
// The agents' worktrees under `worktrees_dir`, grouped by main repository.
std::vector<Repository> find_worktrees(const path& worktrees_dir);
// The app bundle that `program` runs from (<X>.app/Contents/Helpers/<program>).
std::optional<path> app_bundle_of(const path& program);

// The plan's lines for standard output, each with its "\n".
std::string plan_text(const Plan& plan);

// Stops the daemon and every agent, as `voro stop --force` does.
using StopAll = std::function<Status()>;

struct Options {
  path program;  // the running executable, canonical
  bool yes = false;
  bool keep_data = false;
  StopAll stop;  // Requires: set when `yes` is
};

// The `uninstall` handler, with the running program and `voro stop --force`.
Status run(const cli::Context& context, const cmd::Uninstall& command);
// Without `yes`: prints the plan and the hint to run it. With `yes`: runs the
// steps, each reported as "ok: <label>" or "failed: <label>: <error>"; fails
// at once when `stop` fails, and at the end with "<n> step(s) failed: <labels>"
// when any step failed.
Status run(const Options& options);

// Prints a step's outcome; a failed step's label is added to `failed`.
void report_step(std::vector<std::string>& failed, const std::string& label, const std::optional<Error>& error);

// Removes the worktree records of `repository` once their folders are gone.
// Fails at the first worktree without a record, one whose folder still
// exists, or a record that cannot be deleted.
Status unregister_worktrees(const Repository& repository);

// This process's environment without the variables `names`, for a child.
runner::Env environment_without(std::initializer_list<std::string_view> names);

}  // namespace uninstall
