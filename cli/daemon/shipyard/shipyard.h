// cli/daemon/shipyard/shipyard.h: the Shipyard, the daemon's caretaker of the
// agent CLIs. It finds the installed CLIs and their versions, installs,
// updates and pins them when the user asks, keeps copies of earlier
// versions to go back to, learns the newest versions, release notes and
// sign-in states, and counts per version whether the sessions' hooks and
// resumes worked.
//
// Everything it knows is one ShipyardState behind one mutex, the Shipyard
// lock, held only for short reads and writes: never while a program runs, a
// file is written, a download runs or a message is sent. Whole detections
// are serialised by a lock of their own, never taken while the Shipyard lock
// is held. The records of `clis` are kept in shipyard.json.
//
// Threads: "shipyard" (first detection, then every 5 s the health watch,
// detection on demand at most once a minute, the save), one "shipyard-job"
// per job, "shipyard-reply" and "shipyard-look" per listing request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/shipyard/versions.h"
#include "core/proto/ids.h"
#include "core/proto/installer.h"
#include "core/result.h"
#include "core/runner.h"

namespace shipyard {

// A CLI found on the search path (by detection).
struct DetectedCli {
  std::filesystem::path path;       // where it was found
  std::filesystem::path real_path;  // links resolved; `path` when that failed
  std::optional<std::string> version;
  std::int64_t modified = 0;  // of real_path, whole seconds; 0 when unknown
  std::uintmax_t size = 0;
  Source source = Source::Installer;
  std::int64_t changed = 0;  // status change time of real_path, in ns
  std::uint64_t inode = 0;
};

// One version in a CLI's own version store.
struct StoreVersion {
  std::string version;
  std::filesystem::path exec;
  friend bool operator==(const StoreVersion&, const StoreVersion&) = default;
};

// The watch of one running session, for the health counters.
struct VersionWatch {
  std::filesystem::path program;  // as launched
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::uint64_t started_at = 0;  // ms since the epoch
  enum class End { Running, Exited, Other } end = End::Running;
  std::uint64_t ended_at = 0;
  std::int32_t code = 0;
  bool with_prompt = false;
  bool hook_seen = false;
  bool status_settled = false;
  bool resume_settled = false;
};

struct ShipyardState {
  std::vector<Record> clis;  // saved; at most one per kind, in the order added
  std::map<proto::AgentKind, DetectedCli> detected;
  std::map<proto::AgentKind, std::vector<StoreVersion>> own_versions;
  std::map<proto::AgentKind, Job> jobs;  // the running or last failed job of each CLI
  std::map<proto::SessionId, VersionWatch> watches;
  bool dirty = false;         // clis changed since the last save
  bool detect_again = false;  // a watched session runs a file detection has not seen
  bool refreshing = false;    // an update check runs
};

// The one state and its lock. Also holds the login environment every
// program of the Shipyard runs with, set once by load.
struct Shipyard {
  std::mutex mu;
  ShipyardState state;  // guarded by mu
  runner::Env login;    // written by load before any thread starts, then only read
  std::atomic<bool> first_detection_done{false};
  std::mutex detection_mu;  // serialises detections; never taken with mu held
};
Shipyard& yard();
// The Shipyard lock, taken over as it is.
using Guard = std::lock_guard<std::mutex>;

// ---- saved state (store.cpp)
// Reads shipyard.json, repairs the pins, removes stale launchers and starts
// the "shipyard" thread. Once, at start-up, before sessions resume.
void load(const vorod::StateHandle& daemon);
// The same without the thread, for tests.
void load_records(const std::map<std::string, std::string>& login_env);
// Writes shipyard.json when the records changed.
void save();
// Ends the groups of the version and status probes still running (the
// daemon's end).
void end_probes();
// Empties the state and forgets the first detection (tests).
void reset();

// ---- runners (runners.cpp)
using ProbeOutput = Output;  // versions.h
// Runs `program args` with exactly `env`, in the user's home folder, in a
// process group of its own; none when it cannot start or has not ended
// within `limit` (its whole group is then killed).
std::optional<ProbeOutput> run_probe_with(const runner::Env& env, const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit = std::chrono::seconds(8));
// The same with the captured login environment.
std::optional<ProbeOutput> run_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = std::chrono::seconds(8));
// Runs an install or update command through /bin/sh with live progress in
// the job of `kind`; none on success, else the error lines to show.
std::optional<std::vector<std::string>> run_job_shell(const vorod::StateHandle& daemon, proto::AgentKind kind,
                                                      const std::string& command,
                                                      const std::filesystem::path& working_folder,
                                                      std::chrono::milliseconds limit = std::chrono::minutes(10));
// The last six lines, npm's error code line first when npm printed one.
std::vector<std::string> job_error_lines(const std::vector<std::string>& lines);
// Whether a job output line is kept (not a bare "npm error" or "npm ERR!").
bool keeps_line(std::string_view trimmed);
// `path_value` without its entries that are <home>/clis/bin.
std::string path_without_clis_bin(std::string_view path_value);
// Copies `source` (a file or a folder) to `destination`, replacing it; the
// error text when it failed.
std::optional<std::string> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
// The body of `url` fetched with curl in at most 15 s; none on any failure.
std::optional<std::string> curl_get(const std::string& url, const std::optional<std::string>& range = std::nullopt);

// The outside services the checks read; VORO_SHIPYARD_NPM, _GITHUB and _RAW
// point them elsewhere (tests: a fake on 127.0.0.1).
struct Addresses {
  std::string npm;     // https://registry.npmjs.org
  std::string github;  // https://api.github.com
  std::string raw;     // https://raw.githubusercontent.com
};
Addresses addresses();

// ---- detection (detect.cpp)
// Finds the installed CLIs, reads the versions of those whose file changed
// and publishes when anything changed (always after the first one).
void detect(const vorod::StateHandle& daemon);

// ---- views (view.cpp)
CliState cli_state(const ShipyardState& state, proto::AgentKind kind);  // requires: the lock held
// The eight views in catalogue order, under one hold of the lock.
std::vector<CliState> cli_states();
// The first CLI in catalogue order that is installed or pinned.
std::optional<proto::AgentKind> first_installed();
// Sends the views to the main app and tells the Central the versions run.
void publish(const vorod::StateHandle& daemon);
// Sets the hook flag of the session's watch.
void note_hook_arrival(const proto::SessionId& session);

// ---- requests (requests.cpp)
void list_clis(vorod::FrameSender reply);
void look_again(const vorod::StateHandle& daemon);
// A CliAction: none when the job started (or the pin was done), else the sentence to answer.
Status handle_action(const vorod::StateHandle& daemon, proto::AgentKind kind, const Action& action);
Status pin_version(const vorod::StateHandle& daemon, proto::AgentKind kind, const std::string& version);
std::vector<std::string> versions_to_bring_back(const ShipyardState& state, proto::AgentKind kind);  // lock held
Record& record_for(ShipyardState& state, proto::AgentKind kind);                                     // lock held
std::optional<std::filesystem::path> kept_copy_path(const std::vector<KeptCopy>& kept, const std::string& version);
std::filesystem::path version_dir(proto::AgentKind kind, const std::string& version);
std::filesystem::path launcher_path(proto::AgentKind kind);
// Writes the launcher of `exec` and records the pin; "Could not pin: ..." on failure.
Status pin_to(proto::AgentKind kind, const std::string& version, const std::filesystem::path& exec);

// ---- jobs (jobs.cpp)
// None when `exec --version` names `version`, else the message.
std::optional<std::string> verify_copy(const std::filesystem::path& exec, const std::string& version);
void record_kept_copy(proto::AgentKind kind, const std::string& version, const std::filesystem::path& exec);
void note_seen(ShipyardState& state, proto::AgentKind kind, const std::string& version);  // lock held
struct JobBody {
  std::function<std::optional<std::vector<std::string>>(const vorod::StateHandle&)> run;  // the failure lines
};
JobBody update_keeping_previous(proto::AgentKind kind, DetectedCli installed, std::string command);
JobBody install_cli(proto::AgentKind kind, std::string command);
JobBody pin_from_own_store(proto::AgentKind kind, std::filesystem::path source, std::filesystem::path destination,
                           std::filesystem::path exec, std::string version);
JobBody pin_by_install(proto::AgentKind kind, std::filesystem::path dir, std::string command,
                       std::filesystem::path exec, std::string version);
// Ends a job: removes its entry or keeps its failure, detects, publishes,
// refreshes after a success and tells the app the installed agents.
void finish_job(const vorod::StateHandle& daemon, proto::AgentKind kind, const std::string& command,
                const std::optional<std::vector<std::string>>& failed);

// ---- checks (checks.cpp)
// Learns the newest versions, release notes and sign-in states that are due.
void refresh_clis(const vorod::StateHandle& daemon);

// ---- health watch (watch.cpp)
void watch_session(const proto::SessionId& session, proto::AgentKind kind, const std::filesystem::path& program,
                   bool resumes, bool with_prompt);
void forget_session(const proto::SessionId& session);
// exit_kind 1: exited with `code`; 0: ended otherwise.
void note_session_end(const proto::SessionId& session, int exit_kind, std::int32_t code);
// One pass of the watch at `now` (ms); `gone` are the watched sessions the
// daemon no longer has. True when something was counted.
bool watch_pass(std::uint64_t now, const std::set<proto::SessionId>& gone);
void watch_loop(const vorod::StateHandle& daemon);

}  // namespace shipyard
