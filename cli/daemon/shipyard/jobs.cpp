// The Shipyard's four jobs, each on a "shipyard-job" thread: an update that
// first keeps a copy of the installed version, a fresh install, and the two
// ways of bringing a version back (a copy from the CLI's own store, or an
// npm install into a folder of its own), each checked, kept and pinned.
#include <system_error>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/shipyard/catalogue.h"
#include "core/shipyard/versions.h"
#include "core/times.h"
#include "core/utf8.h"

namespace shipyard {
namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using i18n::tr;
using Lines = std::optional<std::vector<std::string>>;

constexpr std::size_t kSeenKept = 12;

// In these jobs a value of Lines is a failure and its text, and no value is success, so an error
// has to be returned as at least one line.
Lines one_line(std::string line) { return std::vector<std::string>{std::move(line)}; }

// Keeps a copy of the installed version before an update replaces it; a
// failure is only logged.
void keep_installed(AgentKind kind, const DetectedCli& installed) {
  // Requires installed.version to be set; update_keeping_previous tests it before calling.
  const std::string& version = *installed.version;
  {
    Guard lock(yard().mu);
    // An entry whose executable is gone from the disk does not count here, so that version is
    // copied again.
    if (kept_copy_path(record_for(yard().state, kind).kept, version)) return;
  }
  const fs::path destination = version_dir(kind, version);
  // The version's own folder, when one of the three above the file is named after it.
  std::optional<fs::path> own;
  // For version 1.2.0 at releases/1.2.0/bin/codex the walk tries "bin", then "1.2.0", which
  // matches. That whole folder is copied, so files the program needs beside it come along.
  fs::path folder = installed.real_path.parent_path();
  for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
    if (leading_version(utf8::sanitize(folder.filename().native())) == version) {
      own = folder;
      break;
    }
  }
  fs::path exec;
  std::optional<std::string> failed;
  if (own) {
    // Keeps the executable's place inside the copied folder: bin/codex under the source becomes
    // bin/codex under the destination.
    exec = destination / installed.real_path.lexically_relative(*own);
    failed = copy_tree(*own, destination);
  } else {
    // Without a folder named after the version, the single file is copied and takes the command's
    // name.
    exec = destination / std::string(command_name(kind));
    failed = copy_tree(installed.real_path, exec);
  }
  if (failed) {
    vorod::log("Shipyard: did not keep " + version + " of " + std::string(proto::label(kind)) +
               " before updating: " + *failed);
    return;
  }
  record_kept_copy(kind, version, exec);
}

void remove_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// Requires the lock held. A version already listed keeps its place and its first_at.
void note_seen(ShipyardState& state, AgentKind kind, const std::string& version) {
  Record& record = record_for(state, kind);
  for (const Seen& s : record.seen) {
    if (s.version == version) return;
  }
  Seen seen;
  seen.version = version;
  seen.first_at = times::now_ms();
  // New versions go to the end, so the front one was seen first; with twelve listed, a thirteenth
  // pushes it out.
  if (record.seen.size() >= kSeenKept) record.seen.erase(record.seen.begin());
  record.seen.push_back(std::move(seen));
  state.dirty = true;
}

// Takes the lock itself, so callers must have released it; note_seen below relies on it being
// held.
void record_kept_copy(AgentKind kind, const std::string& version, const fs::path& exec) {
  Guard lock(yard().mu);
  Record& record = record_for(yard().state, kind);
  // Leaves one entry per version. kept_copy_path stops at the first match, so an older entry left
  // in front would hide the new path.
  std::erase_if(record.kept, [&](const KeptCopy& k) { return k.version == version; });
  record.kept.push_back({version, exec});
  note_seen(yard().state, kind, version);
  yard().state.dirty = true;
}

// Returns what is wrong, or nothing when the copy reports the expected version. What counts is the
// version found in the output; the exit status is not looked at.
std::optional<std::string> verify_copy(const fs::path& exec, const std::string& version) {
  std::optional<ProbeOutput> out = run_probe(exec, {"--version"});
  std::optional<std::string> said = out ? version_in(out->text) : std::nullopt;
  if (!said) return tr("The copy of %{version} did not answer.", {{"version", version}});
  if (compare_versions(*said, version) != 0) {
    return tr("The copy says it is %{v}, not %{version}.", {{"v", *said}, {"version", version}});
  }
  return std::nullopt;
}

// The CLI's details are captured by value because the job runs later on another thread, when the
// shared detection may have changed. The copy must come before the command, which may replace the
// installed files.
JobBody update_keeping_previous(AgentKind kind, DetectedCli installed, std::string command) {
  return {[kind, installed, command](const vorod::StateHandle& daemon) -> Lines {
    if (installed.version && installed.source == Source::Installer) keep_installed(kind, installed);
    return run_job_shell(daemon, kind, command, paths::home_dir());
  }};
}

JobBody install_cli(AgentKind kind, std::string command) {
  return {[kind, command](const vorod::StateHandle& daemon) -> Lines {
    return run_job_shell(daemon, kind, command, paths::home_dir());
  }};
}

// The copy is checked before it is recorded and pinned, so this job does not point the launcher at
// a program that fails to answer or reports another version.
JobBody pin_from_own_store(AgentKind kind, fs::path source, fs::path destination, fs::path exec, std::string version) {
  return {[=](const vorod::StateHandle&) -> Lines {
    if (std::optional<std::string> failed = copy_tree(source, destination)) return one_line(*failed);
    if (std::optional<std::string> wrong = verify_copy(exec, version)) return one_line(*wrong);
    record_kept_copy(kind, version, exec);
    if (Status pinned = pin_to(kind, version, exec); !pinned) return one_line(pinned.error().text());
    return std::nullopt;
  }};
}

JobBody pin_by_install(AgentKind kind, fs::path dir, std::string command, fs::path exec, std::string version) {
  return {[=](const vorod::StateHandle& daemon) -> Lines {
    // Starts from an empty folder, so leftovers of an earlier attempt cannot mix with this
    // install. The folder must then exist again before the command, which runs inside it.
    remove_folder(dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return one_line(tr("Could not create %{path}: %{e}", {{"path", paths::tildify(dir)}, {"e", ec.message()}}));
    Lines failed = run_job_shell(daemon, kind, command, dir);
    if (!failed) {
      if (std::optional<std::string> wrong = verify_copy(exec, version)) {
        failed = one_line(*wrong);
      } else {
        record_kept_copy(kind, version, exec);
        // If pinning fails here, the folder is removed although the copy was just recorded;
        // kept_copy_path finds no file behind that entry and treats the version as not kept.
        if (Status pinned = pin_to(kind, version, exec); !pinned) failed = one_line(pinned.error().text());
      }
    }
    // A failed bring-back leaves no folder behind.
    if (failed) remove_folder(dir);
    return failed;
  }};
}

// Runs on the job's own thread once its body has returned. A failed job stays listed with its
// error lines, and busy() no longer counts it as running; a successful one disappears.
void finish_job(const vorod::StateHandle& daemon, AgentKind kind, const std::string& command, const Lines& failed) {
  {
    Guard lock(yard().mu);
    auto job = yard().state.jobs.find(kind);
    if (job != yard().state.jobs.end()) {
      if (failed) {
        job->second.failed = *failed;
      } else {
        yard().state.jobs.erase(job);
      }
    }
  }
  vorod::log("Shipyard: " + command + " → " + (failed ? "failed" : "ok"));
  // Looks again after a failure too, since a command that failed midway may still have changed
  // what is installed.
  detect(daemon);
  // detect publishes only when the detection changed, so the job's new state needs a publish of
  // its own.
  publish(daemon);
  if (!failed) refresh_clis(daemon);
  if (daemon) {
    vorod::broadcast_to_kind0(*daemon, proto::ServerMsg::Agents{env::installed_agents(daemon->login_env)});
  }
}

}  // namespace shipyard
