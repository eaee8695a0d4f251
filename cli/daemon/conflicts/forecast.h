// cli/daemon/conflicts/forecast.h: the conflict forecast. One thread,
// "conflicts", learns of the agents' work from restore points (a tip after
// each turn and each forecast snapshot), from the project poller (a project's
// git state moved) and from sessions that are forgotten; after a short
// debounce it simulates, per project, the merges of the agents' branches with
// each other and with the base branch, keeps the predicted conflicts and
// tells the clients, the orchestrator and the user about them.
//
// This header is what the rest of the daemon calls; it stays light.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/conflicts.h"
#include "core/proto/ids.h"

namespace proto {
struct SessionInfo;
}

namespace vorod::conflicts {

// What the forecast knows of one session's latest work.
struct ForecastTip {
  std::string top;           // the work tree's top folder then
  std::string repo_objects;  // the repository's object folder
  std::string own_objects;   // the session's restore-point store
  std::string commit;        // the restore-point commit
  proto::SessionId session;
  std::uint64_t at_ms = 0;
};

struct Tip {
  ForecastTip tip;
};
struct SessionGone {
  proto::SessionId session;
};
struct ProjectChanged {
  std::filesystem::path project;
};
using ForecastMsg = std::variant<Tip, SessionGone, ProjectChanged>;

// The restore-point worker, which builds on the forecast and sends it the
// tips: the forecast asks it for a fresh snapshot of a working session's
// folder. Set once as the daemon starts (wire_features,
// cli/daemon/features.h); until then no snapshot is asked.
struct Points {
  std::function<void(const std::filesystem::path& folder, const proto::SessionId& session)> snapshot;
};
Points& points();

// Starts the thread once, right after the restore-point worker.
void start(const StateHandle& state);

// Queues a message for the thread; dropped while the forecast is off.
void notify(ForecastMsg msg);

// Whether the thread runs (git is new enough).
bool forecast_on();

// The poller's hook after each scan: wakes the passes of changed projects and
// asks restore points of busy sessions of projects worked on in two folders.
void on_poll(const std::vector<proto::SessionInfo>& live, const std::set<proto::SessionId>& changed_sessions,
             const std::set<std::filesystem::path>& changed_projects);

// The user's answer to a predicted conflict: false when `key` is no conflict key.
bool act_on_signal(DaemonState& state, std::string_view key, intel::SignalAct act);

// The predicted conflicts of every project, as they stand.
std::vector<intel::Conflict> snapshot();

// For each live agent of a project whose work the forecast knows, the files
// its latest tip changed since it left the base branch.
std::vector<std::pair<proto::SessionId, std::vector<std::string>>> branch_changes(DaemonState& state,
                                                                                   const std::filesystem::path& project);

}  // namespace vorod::conflicts
