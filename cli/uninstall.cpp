/*
 * Shows or carries out the removal of the program from this computer. The handler builds a plan
 * and, without --yes, only prints it; with --yes it runs the steps in a fixed order, where later
 * ones rely on earlier ones. Failing to stop the daemon ends the run at once, while any other
 * failed step is reported, remembered and summed up in the final error. Started inside one of the
 * program's own sessions, it first launches a detached copy of itself, which makes its own plan
 * and writes to a log.
 */
#include "cli/uninstall.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/cli.h"
#include "cli/daemon_stop.h"
#include "core/unique_fd.h"
#include "cli/host.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/runner.h"

namespace uninstall {
namespace {

namespace fs = std::filesystem;

using i18n::tr;

void write_to(std::FILE* stream, std::string_view text) {
  // Flushing after each write makes a step's line reach the log as soon as the step is over, and
  // keeps the plan on stdout ahead of the hint on stderr.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string tilde(const path& p) { return paths::tildify(p); }

Error fs_error(const std::error_code& ec) { return Error(ec.message()); }

// --- the plan as text ------------------------------------------------------------

std::string quit_line(const Plan& plan) {
  std::vector<std::string> items;
  if (plan.app_bundle) {
    items.push_back(tr("the app"));
    items.push_back(tr("the menu bar helper"));
  }
  // The daemon is added unconditionally, so the list is never empty and front() and back() below
  // have an element.
  items.push_back(tr("the daemon"));
  if (plan.live_agents == 1) items.push_back(tr("1 live agent"));
  if (plan.live_agents > 1) items.push_back(tr("%{count} live agents", {{"count", plan.live_agents}}));
  if (items.size() == 1) return tr("Quit %{item}", {{"item", items.front()}});
  std::string first;
  // Joins all but the last item with commas; the last one follows "and". With an app and 2 agents
  // this gives "Quit the app, the menu bar helper, the daemon and 2 live agents".
  for (std::size_t i = 0; i + 1 < items.size(); ++i) first += (i == 0 ? "" : ", ") + items[i];
  return tr("Quit %{items} and %{last}", {{"items", first}, {"last", items.back()}});
}

std::size_t worktree_count(const Plan& plan) {
  std::size_t count = 0;
  for (const Repository& repo : plan.repositories) count += repo.worktrees.size();
  return count;
}

std::string worktree_lines(const Plan& plan) {
  std::string data = plan.remove_data ? tilde(*plan.remove_data) : "";
  std::string text = tr("Unregister %{worktrees} worktree(s) from %{repositories} repository(ies); the folders go "
                        "to the Trash along with %{folder}:",
                        {{"worktrees", worktree_count(plan)},
                         {"repositories", plan.repositories.size()},
                         {"folder", data}}) +
                     "\n";
  for (const Repository& repo : plan.repositories) {
    for (const Worktree& wt : repo.worktrees) {
      text += tr("  %{worktree} in %{repository}%{changes}",
                 {{"worktree", tilde(wt.folder)},
                  {"repository", tilde(repo.folder)},
                  {"changes", wt.dirty ? tr(" (with uncommitted changes)") : ""}}) +
              "\n";
    }
  }
  return text;
}

// --- the steps -------------------------------------------------------------------

bool alive(int pid) { return ::kill(pid, 0) == 0; }

// The app's processes in `ps` output: its own program and its helper's.
std::vector<int> app_processes(std::string_view ps_output, const path& bundle) {
  // The trailing slash limits the match to programs inside the folder. A command-line program
  // directly under Contents/Helpers matches neither prefix, so this uninstall and others like it
  // are not picked.
  std::string own = (bundle / "Contents" / "MacOS").string() + "/";
  std::string helper = (bundle / "Contents" / "Helpers" / "Voro Helper.app").string() + "/";
  std::vector<int> pids;
  std::size_t start = 0;
  while (start < ps_output.size()) {
    std::size_t end = ps_output.find('\n', start);
    // The last line may lack its newline; the length is then npos and substr takes the rest.
    std::string_view line = ps_output.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? ps_output.size() : end + 1;
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    std::size_t args_at = line.find_first_not_of(" \t", blank);
    if (args_at == std::string_view::npos) continue;
    std::string_view args = line.substr(args_at);
    char* stop = nullptr;
    std::string number(line.substr(0, blank));
    long pid = std::strtol(number.c_str(), &stop, 10);
    // Only a whole number above 1 is accepted, because kill() with 0 or a negative number
    // addresses process groups and 1 is the system's first process. Numbers too big for long are
    // clamped by strtol and fail the INT32_MAX test. The own process is left out in any case.
    if (*stop != '\0' || pid <= 1 || pid > INT32_MAX || pid == ::getpid()) continue;
    if (args.starts_with(own) || args.starts_with(helper)) pids.push_back(static_cast<int>(pid));
  }
  return pids;
}

Status quit_app(const path& bundle) {
  // The empty titles after "=" suppress the header line, so each line is a process number followed
  // by its command line.
  Result<runner::Finished> ps = runner::run({.program = "/bin/ps", .args = {"-axo", "pid=,args="}});
  if (!ps) return std::move(ps).error().context("ps");
  std::vector<int> pids = app_processes(ps->out, bundle);
  for (int pid : pids) ::kill(pid, SIGTERM);
  // The processes get up to 3 seconds to quit after SIGTERM, checked every 50 ms. With no process
  // found, any_of is false at once and nothing is waited for.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto any_alive = [&] { return std::any_of(pids.begin(), pids.end(), alive); };
  while (any_alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whatever outlived the deadline is killed. The step does not wait for that and reports success.
  for (int pid : pids) {
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  return {};
}

std::string end_text(const runner::Finished& finished) {
  if (finished.code) return tr("exit status: %{code}", {{"code", *finished.code}});
  int sig = finished.signal.value_or(0);
  // The abbreviation comes without its prefix, so 15 reads "signal: 15 (SIGTERM)"; an unknown
  // number gives null and prints as "?".
  const char* name = ::sigabbrev_np(sig);
  return tr("signal: %{number} (SIG%{name})", {{"number", sig}, {"name", name ? name : "?"}});
}

Status remove_login_items(const Plan& plan) {
  if (plan.app_bundle) {
    // The app's own program is asked to take its login item away, so the bundle has to be still in
    // place when this step runs.
    path app = *plan.app_bundle / "Contents" / "MacOS" / "Voro";
    Result<runner::Finished> ran = runner::run({.program = app.string(), .args = {"--login-item", "off"}});
    if (!ran) return std::move(ran).error().context(tr("could not run the app"));
    // The code is absent when a signal ended the app; an empty optional differs from 0, so that
    // counts as a failure too.
    if (ran->code != 0) {
      return Error(tr("the app could not remove the login item (%{status})", {{"status", end_text(*ran)}}));
    }
  }
  if (plan.login_item) {
    // launchctl names a job in a user's graphical session this way, for user 501 "gui/501/" plus
    // the label. The outcome is ignored because the job may not be loaded at all.
    std::string target = "gui/" + std::to_string(::getuid()) + "/" + plan.helper_label.value_or("");
    (void)runner::run({.program = "/bin/launchctl", .args = {"bootout", target}});
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present and is
    // removed. If the file vanishes in between, remove returns false without an error, which is no
    // failure.
    if (fs::exists(fs::symlink_status(*plan.login_item, ec)) && !fs::remove(*plan.login_item, ec) && ec) {
      return fs_error(ec);
    }
  }
  return {};
}

Status delete_folder(const path& folder) {
  std::error_code ec;
  // remove_all reports no error for a folder that is already gone, so repeating the step succeeds.
  fs::remove_all(folder, ec);
  if (ec) return fs_error(ec);
  return {};
}

Status remove_shortcut(const path& link) {
  std::error_code ec;
  // The link is read again at this point, because it may have changed since the plan was made. One
  // that is gone, is no link or leads to another program is left alone, and the step still counts
  // as done.
  path target = fs::read_symlink(link, ec);
  if (ec || !paths::is_own_program(target)) return {};
  if (!fs::remove(link, ec) && ec) return fs_error(ec);
  return {};
}

Status step(std::vector<std::string>& failed, const std::string& label, Status status) {
  // Reports the outcome and hands the same status back, for a caller whose next step depends on
  // it, as with the move of the data folder.
  report_step(failed, label, status ? std::nullopt : std::optional<Error>(status.error()));
  return status;
}

Status run_steps(const Plan& plan, const StopAll& stop) {
  std::vector<std::string> failed;
  if (plan.app_bundle) (void)step(failed, tr("quit the app and the helper"), quit_app(*plan.app_bundle));
  // From here on files are deleted and moved, which must not happen under a running daemon or
  // agent; so this failure, unlike the others, ends the run.
  Status stopped = stop();
  if (!stopped) {
    return std::move(stopped).error().context(
        tr("could not stop the daemon and the agents; nothing else was done"));
  }
  // This step has a line of output even when the plan holds no app and no login item, so a custom
  // home needs its own check here; for the other items the plan simply leaves the field empty.
  if (!plan.custom_home) (void)step(failed, tr("remove from Login Items"), remove_login_items(plan));
  // The secrets lie inside the data folder. Deleting them before the folder is moved keeps them
  // out of the Trash.
  if (plan.secrets) {
    (void)step(failed, tr("delete %{path}", {{"path", tilde(*plan.secrets)}}), delete_folder(*plan.secrets));
  }
  for (const path& link : plan.shortcuts) {
    (void)step(failed, tr("remove %{path}", {{"path", tilde(link)}}), remove_shortcut(link));
  }
  if (plan.remove_data) {
    Status moved = step(failed, tr("move %{path} to the Trash", {{"path", tilde(*plan.remove_data)}}),
                        paths::move_to_trash(*plan.remove_data));
    // Records of worktrees whose folders did not move are still in use.
    for (const Repository& repo : moved ? plan.repositories : std::vector<Repository>{}) {
      (void)step(failed, tr("unregister the worktrees of %{path}", {{"path", tilde(repo.folder)}}),
                 unregister_worktrees(repo));
    }
  }
  // The bundle goes last: the login item step runs a program from it, and this very program lives
  // in it.
  if (plan.app_bundle) {
    (void)step(failed, tr("move %{path} to the Trash", {{"path", tilde(*plan.app_bundle)}}),
               paths::move_to_trash(*plan.app_bundle));
  }
  if (failed.empty()) {
    write_to(stdout, tr("Voro was uninstalled.\n"));
    return {};
  }
  std::string labels;
  for (const std::string& label : failed) labels += (labels.empty() ? "" : "; ") + label;
  return Error(tr("%{count} step(s) failed: %{steps}", {{"count", failed.size()}, {"steps", labels}}));
}

// --- the run in the background ---------------------------------------------------

// The log goes into a fresh mkdtemp folder and is created with O_EXCL, so a
// file or link planted at a known name in the shared temporary folder is
// never written through.
Result<path> create_log() {
  const char* tmp = std::getenv("TMPDIR");
  path base = tmp != nullptr && *tmp != '\0' ? path(tmp) : path("/tmp");
  // mkdtemp replaces the six X's in the string itself, hence a writable copy and not a path.
  std::string folder = (base / "voro-uninstall-XXXXXX").native();
  // Until the folder exists, this path with its X's only serves the error message; it is built
  // again from the real name afterwards.
  path log = path(folder) / "voro-uninstall.log";
  if (::mkdtemp(folder.data()) == nullptr) {
    return errno_error(tr("could not create %{path}", {{"path", log.string()}}), errno);
  }
  log = path(folder) / "voro-uninstall.log";
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_error(tr("could not create %{path}", {{"path", log.string()}}), errno);
  return log;
}

// The runner waits for what it starts, so a fixed shell line (its values come
// as positional arguments, never inside the script) puts the uninstall in the
// background of a new session, its output appended to the log.
constexpr const char* kBackgroundScript = "log=$1; shift; \"$@\" </dev/null >>\"$log\" 2>&1 &";

Status run_in_background(const Options& options) {
  Result<path> log = create_log();
  if (!log) return std::move(log).error();
  // After -c and the script, "sh" becomes $0 and the log path $1. The script shifts the log away,
  // so "$@" is exactly the program with its arguments, each kept whole even with spaces in it.
  std::vector<std::string> args = {"-c", kBackgroundScript, "sh", log->string(), options.program.string(),
                                   "uninstall", "--yes"};
  if (options.keep_data) args.push_back("--keep-data");
  // VORO_SESSION_ID must be absent from the child's environment: run() would otherwise see it
  // together with --yes and start yet another background copy instead of doing the work. The new
  // session detaches the copy from the terminal that is about to close.
  Result<runner::Finished> ran = runner::run({.program = "/bin/sh",
                                              .args = std::move(args),
                                              .env = environment_without({"VORO_SESSION_ID"}),
                                              .new_session = true});
  // The script ends in "&", so the shell returns without waiting. This code tells whether the
  // launch worked; the result of the uninstall itself appears only in the log.
  if (ran && ran->code != 0) ran = Error(end_text(*ran));
  if (!ran) return std::move(ran).error().context(tr("could not run the uninstall in the background"));
  write_to(stdout, tr("This terminal belongs to Voro and closes along with the agents; the uninstall keeps "
                      "running in the background.\nWhat it did is logged in %{path}\n",
                      {{"path", log->string()}}));
  return {};
}

// What `voro stop --force` does: live agents never block an uninstall.
Status stop_daemon_and_agents() { return cli::stop_daemon(true); }

}  // namespace

std::string plan_text(const Plan& plan) {
  std::string text = quit_line(plan) + "\n";
  auto line = [&](std::string s) { text += s + "\n"; };
  if (plan.helper_label) line(tr("Remove Voro from Login Items (%{label})", {{"label", *plan.helper_label}}));
  if (plan.login_item) line(tr("Delete the old login item %{path}", {{"path", tilde(*plan.login_item)}}));
  if (plan.secrets) {
    line(tr("Permanently delete the keys and secrets stored by Voro (%{path})", {{"path", tilde(*plan.secrets)}}));
  }
  for (const path& link : plan.shortcuts) line(tr("Remove the shortcut %{path}", {{"path", tilde(link)}}));
  // worktree_lines ends its own lines, so its text is appended directly and not through line(),
  // which would add a blank one.
  if (!plan.repositories.empty()) text += worktree_lines(plan);
  if (plan.remove_data) {
    line(tr("Move to the Trash: %{path} (agents, settings, recordings and worktrees)",
            {{"path", tilde(*plan.remove_data)}}));
  }
  if (plan.app_bundle) line(tr("Move to the Trash: %{path}", {{"path", tilde(*plan.app_bundle)}}));
  if (plan.keep_data) {
    line(tr("Keep %{path} with the keys and secrets (--keep-data)", {{"path", tilde(*plan.keep_data)}}));
  }
  // Unregistering deletes a worktree's record only, so its branch is untouched in the repository.
  if (!plan.repositories.empty()) line(tr("The voro/* branches stay in the repositories."));
  if (plan.custom_home) {
    line(tr("VORO_HOME points to another folder: the app, the login item and the shortcuts stay."));
  }
  return text;
}

void report_step(std::vector<std::string>& failed, const std::string& label, const std::optional<Error>& error) {
  if (!error) {
    write_to(stdout, tr("ok: %{step}", {{"step", label}}) + "\n");
    return;
  }
  // Failures go to stdout like the successes, so the steps read in order in one stream.
  write_to(stdout, tr("failed: %{step}: %{error}", {{"step", label}, {"error", error->text()}}) + "\n");
  failed.push_back(label);
}

Status unregister_worktrees(const Repository& repository) {
  // The loop stops at the first failure; records deleted before it stay deleted.
  for (const Worktree& wt : repository.worktrees) {
    if (!wt.admin) {
      return Error(tr("could not find the record of %{path} in the repository", {{"path", tilde(wt.folder)}}));
    }
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link in the folder's place also
    // counts as still there.
    if (fs::exists(fs::symlink_status(wt.folder, ec))) {
      return Error(tr("%{path} is still there", {{"path", tilde(wt.folder)}}));
    }
    VORO_TRY_STATUS(delete_folder(*wt.admin));
    // Only succeeds once the last record is gone; a folder still in use stays.
    fs::remove(wt.admin->parent_path(), ec);
  }
  return {};
}

Status run(const Options& options) {
  if (options.yes && std::getenv("VORO_SESSION_ID") != nullptr) return run_in_background(options);
  Plan plan = make_plan(options.program, options.keep_data);
  if (options.yes) return run_steps(plan, options.stop);
  write_to(stdout, plan_text(plan));
  // The hint goes to stderr, so redirected standard output holds the plan and nothing else.
  write_to(stderr, tr("\nNothing was done. To run it: voro uninstall --yes%{flag}\n",
                      {{"flag", options.keep_data ? " --keep-data" : ""}}));
  return {};
}

Status run(const cli::Context&, const cmd::Uninstall& command) {
  return run(Options{host::running_program(), command.yes, command.keep_data, &stop_daemon_and_agents});
}

}  // namespace uninstall
