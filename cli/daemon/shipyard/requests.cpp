// The Shipyard's requests: the listing of the CLIs, and a CliAction turned
// into a job on a "shipyard-job" thread or, for a kept copy, a pin done at
// once. Refusals are one translated sentence; everything that fails while a
// job runs is shown through the job entry instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/versions.h"
#include "core/times.h"

namespace shipyard {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using i18n::tr;

std::string label_of(AgentKind kind) { return std::string(proto::label(kind)); }

// The busy sentence when a job of `kind` runs; requires: the lock held.
std::optional<std::string> busy(const ShipyardState& state, AgentKind kind) {
  auto job = state.jobs.find(kind);
  // An entry with error lines is a job that has ended; it stays for display and does not block a
  // new one.
  if (job == state.jobs.end() || job->second.failed) return std::nullopt;
  return tr("%{doing} %{label}; wait for it to finish.",
            {{"doing", doing_label(job->second.action)}, {"label", label_of(kind)}});
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Puts the job's entry in place before its thread starts, so that run_job_shell and finish_job
// find it there. An entry left by a failed job of the same CLI is replaced.
Status start_job(const vorod::StateHandle& daemon, AgentKind kind, Action action, const std::string& command,
                 JobBody body) {
  Job job{std::move(action), command, times::now_ms(), {}, std::nullopt};
  {
    Guard lock(yard().mu);
    // handle_action asked this already but let go of the lock since. Asking again under the lock
    // that adds the entry keeps two simultaneous requests from both starting a job.
    if (std::optional<std::string> refused = busy(yard().state, kind)) return Error(*refused);
    yard().state.jobs[kind] = std::move(job);
  }
  vorod::log("Shipyard: " + command);
  publish(daemon);
  Status started = vorod::start_detached("shipyard-job", [daemon, kind, command, body = std::move(body)] {
    std::optional<std::vector<std::string>> failed = body.run(daemon);
    finish_job(daemon, kind, command, failed);
  });
  if (!started) {
    // Nothing runs it: the entry must not stay under way.
    {
      Guard lock(yard().mu);
      yard().state.jobs.erase(kind);
    }
    publish(daemon);
    return Error(tr("Could not run: %{e}", {{"e", started.error().text()}}));
  }
  return {};
}

// Takes away the launcher and the pinned mark but leaves the kept copies, so the same version can
// be pinned again without a download. An error left by an earlier job is cleared too.
Status unpin(const vorod::StateHandle& daemon, AgentKind kind) {
  std::error_code ec;
  fs::remove(launcher_path(kind), ec);  // none there is fine
  {
    Guard lock(yard().mu);
    record_for(yard().state, kind).pinned.reset();
    yard().state.jobs.erase(kind);
    yard().state.dirty = true;
  }
  vorod::log("Shipyard: " + label_of(kind) + " goes back to the version installed in the Voro agents");
  publish(daemon);
  return {};
}

Status not_kept(AgentKind kind, const std::string& version) {
  return Error(tr("Version «%{version}» of %{label} is not among those Voro can bring back.",
                  {{"version", version}, {"label", label_of(kind)}}));
}

}  // namespace

// Requires the lock held, and the reference is to be used only while it is. Looking before adding
// keeps one record per CLI, and a CLI asked for the first time gets an empty one.
Record& record_for(ShipyardState& state, AgentKind kind) {
  for (Record& r : state.clis) {
    if (r.kind == kind) return r;
  }
  Record fresh;
  fresh.kind = kind;
  state.clis.push_back(std::move(fresh));
  return state.clis.back();
}

// The first entry for the version decides. If its file is gone the answer is nothing, so callers
// can use the returned path without testing that it exists.
std::optional<fs::path> kept_copy_path(const std::vector<KeptCopy>& kept, const std::string& version) {
  for (const KeptCopy& copy : kept) {
    if (copy.version != version) continue;
    if (is_regular(copy.exec)) return copy.exec;
    return std::nullopt;
  }
  return std::nullopt;
}

// The version becomes a folder name as it stands: 1.2.0 gives a folder "1.2.0" under the command's
// own. A version from a client must therefore pass is_plain_version first, as in handle_action.
fs::path version_dir(AgentKind kind, const std::string& version) {
  return paths::clis_dir() / std::string(command_name(kind)) / version;
}

// The launchers share one "bin" folder, which path_without_clis_bin takes out of the search path,
// so that detection finds the user's own install and not Voro's launcher.
fs::path launcher_path(AgentKind kind) { return paths::clis_dir() / "bin" / std::string(command_name(kind)); }

// Requires the lock held. It joins the versions in the CLI's own store, the kept copies still on
// disk and, for a CLI with an npm package, those seen earlier, since npm can be asked for them by
// number.
std::vector<std::string> versions_to_bring_back(const ShipyardState& state, AgentKind kind) {
  std::vector<std::string> out;
  if (auto store = state.own_versions.find(kind); store != state.own_versions.end()) {
    for (const StoreVersion& v : store->second) out.push_back(v.version);
  }
  for (const Record& r : state.clis) {
    if (r.kind != kind) continue;
    for (const KeptCopy& copy : r.kept) {
      if (is_regular(copy.exec)) out.push_back(copy.version);
    }
    if (npm_package(kind)) {
      for (const Seen& s : r.seen) out.push_back(s.version);
    }
  }
  // One version can come from several sources, and std::unique drops only neighbouring duplicates,
  // so the sort must come first. The order is that of text: 1.10.0 comes before 1.9.0.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Writes the script beside the launcher and renames it into place, so an agent started meanwhile
// finds the old script or the new one, not half of one. The pin is recorded only after the rename,
// so a failure leaves the earlier pin standing. Publishing is left to the caller.
Status pin_to(AgentKind kind, const std::string& version, const fs::path& exec) {
  auto failed = [](const std::string& e) { return Error(tr("Could not pin: %{e}", {{"e", e}})); };
  std::error_code ec;
  fs::create_directories(paths::clis_dir() / "bin", ec);
  if (ec) return failed(ec.message());
  const fs::path launcher = launcher_path(kind);
  fs::path temporary = launcher;
  temporary += ".new";
  const std::string script = pinned_script(kind, exec, version);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << script;
    // Closing before the test flushes the buffer, so a write that fails late, as on a full disk,
    // is noticed before the launcher is replaced.
    out.close();
    if (!out) return failed(std::string("could not write ") + temporary.string());
  }
  // The mode is set before the rename, so the launcher can be executed from the moment it appears.
  if (::chmod(temporary.c_str(), 0755) != 0) return failed(std::strerror(errno));
  fs::rename(temporary, launcher, ec);
  if (ec) return failed(ec.message());
  {
    Guard lock(yard().mu);
    record_for(yard().state, kind).pinned = version;
    yard().state.dirty = true;
  }
  vorod::log("Shipyard: " + label_of(kind) + " pinned to " + version + " for Voro agents");
  return {};
}

// Before the first detection has finished the list would be incomplete, so a thread waits for it
// without holding up the caller. After 20 seconds it answers with whatever is known by then.
void list_clis(vorod::FrameSender reply) {
  if (yard().first_detection_done.load()) {
    vorod::reply(reply, proto::ServerMsg::Clis{cli_states()});
    return;
  }
  auto answer = [reply] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!yard().first_detection_done.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    vorod::reply(reply, proto::ServerMsg::Clis{cli_states()});
  };
  // Without a thread to wait in, the client is answered at once.
  if (!vorod::start_detached("shipyard-reply", answer, 256 * 1024)) {
    vorod::reply(reply, proto::ServerMsg::Clis{cli_states()});
  }
}

void look_again(const vorod::StateHandle& daemon) {
  (void)vorod::start_detached("shipyard-look", [daemon] {
    // Detection goes first because refresh_clis picks the CLIs to check from what was detected.
    detect(daemon);
    refresh_clis(daemon);
  });
}

// Returns an error for a refusal; success means that a job has started or, for a kept copy or an
// unpin, that the work is done.
Status handle_action(const vorod::StateHandle& daemon, AgentKind kind, const Action& action) {
  if (!looked_after(kind)) return Error(tr("The Shipyard does not look after %{label}.", {{"label", label_of(kind)}}));
  {
    Guard lock(yard().mu);
    // Pinning a kept copy and unpinning do not pass through start_job, so this is the test that
    // stops them while a job runs.
    if (std::optional<std::string> refused = busy(yard().state, kind)) return Error(*refused);
  }
  if (action.is<Action::Install>()) {
    std::string command = install_command(kind);
    return start_job(daemon, kind, action, command, install_cli(kind, command));
  }
  if (action.is<Action::Update>()) {
    std::optional<DetectedCli> installed;
    {
      Guard lock(yard().mu);
      auto found = yard().state.detected.find(kind);
      // Copied out so that it can be used after the lock is released, even if a detection replaces
      // the entry meanwhile.
      if (found != yard().state.detected.end()) installed = found->second;
    }
    if (!installed) return Error(tr("%{label} is not installed.", {{"label", label_of(kind)}}));
    std::string command = update_command(kind, installed->source, installed->real_path);
    return start_job(daemon, kind, action, command, update_keeping_previous(kind, *installed, command));
  }
  if (const auto* pin = action.get_if<Action::Pin>()) {
    // The version ends up in a folder path and, unquoted, in a shell command, so its form is
    // tested before anything else uses it; after that it must also be one of the versions on
    // offer.
    if (!is_plain_version(pin->version)) return not_kept(kind, pin->version);
    {
      Guard lock(yard().mu);
      std::vector<std::string> known = versions_to_bring_back(yard().state, kind);
      if (std::find(known.begin(), known.end(), pin->version) == known.end()) return not_kept(kind, pin->version);
    }
    return pin_version(daemon, kind, pin->version);
  }
  // Whatever is not an install, an update or a pin lands here as an unpin, so a new kind of action
  // needs its own branch above.
  return unpin(daemon, kind);
}

// Tries the cheapest way first: a kept copy is pinned at once, a version in the CLI's own store is
// copied by a job, and otherwise npm installs it. Expects a version that handle_action has
// accepted.
Status pin_version(const vorod::StateHandle& daemon, AgentKind kind, const std::string& version) {
  std::optional<fs::path> kept;
  {
    Guard lock(yard().mu);
    for (const Record& r : yard().state.clis) {
      if (r.kind == kind) kept = kept_copy_path(r.kept, version);
    }
  }
  if (kept) {
    VORO_TRY_STATUS(pin_to(kind, version, *kept));
    {
      Guard lock(yard().mu);
      // Clears the error of an earlier failed job, which would otherwise stay on show beside a pin
      // that worked.
      yard().state.jobs.erase(kind);
    }
    publish(daemon);
    return {};
  }
  const fs::path dir = version_dir(kind, version);
  std::optional<fs::path> stored;
  {
    Guard lock(yard().mu);
    if (auto store = yard().state.own_versions.find(kind); store != yard().state.own_versions.end()) {
      for (const StoreVersion& v : store->second) {
        if (v.version == version) stored = v.exec;
      }
    }
  }
  const Action action = Action::Pin{version};
  if (stored && (kind == AgentKind::Claude || kind == AgentKind::Codex || kind == AgentKind::Cursor)) {
    // Codex and Cursor keep a version as a folder whose executable lies inside it.
    fs::path source = *stored;
    // For Claude the store entry is itself the executable, so one file is copied and named
    // "claude".
    fs::path exec = dir / "claude";
    fs::path destination = exec;
    if (kind != AgentKind::Claude) {
      // From releases/1.2.0/bin/codex two steps up give the version's folder; from
      // versions/1.2.0/cursor-agent one step does. The executable keeps the same place under
      // `dir`.
      source = kind == AgentKind::Codex ? stored->parent_path().parent_path() : stored->parent_path();
      exec = kind == AgentKind::Codex ? dir / "bin" / "codex" : dir / "cursor-agent";
      destination = dir;
    }
    // This text is for the log and the job entry; the copying is done by copy_tree with arguments
    // of its own, so a change to one needs the same change in the other.
    const std::string command = std::string(kind == AgentKind::Claude ? "cp --reflink=auto " : "cp -R --reflink=auto ") +
                                shell_quote(source.string()) + " " + shell_quote(destination.string());
    return start_job(daemon, kind, action, command, pin_from_own_store(kind, source, destination, exec, version));
  }
  if (std::optional<std::string_view> package = npm_package(kind)) {
    // The version is plain and known, so it goes unquoted.
    const std::string command =
        "npm install -g --prefix " + shell_quote(dir.string()) + " " + std::string(*package) + "@" + version;
    // With -g and --prefix, npm puts a package's commands in the "bin" folder under the prefix.
    const fs::path exec = dir / "bin" / std::string(command_name(kind));
    return start_job(daemon, kind, action, command, pin_by_install(kind, dir, command, exec, version));
  }
  // Reached when there is no usable kept copy, no entry in the CLI's store that can be copied and
  // no npm package to install from.
  return Error(tr("%{version} of %{label} is no longer on this Mac.", {{"version", version}, {"label", label_of(kind)}}));
}

}  // namespace shipyard
