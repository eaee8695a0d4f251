// cli/daemon/orchestrator/store.h: every project's Orchestrator state, kept
// in the daemon and in one file per project (orchestrators/<project key>.json
// in the home folder, a versioned file). Clients only see copies, in the
// Orchestrator message that every change sends to the followers.
//
// One mutex, the Orchestrator lock, guards all states. A change takes it,
// changes one state, saves the file while still holding it, lets it go and
// only then broadcasts, so no other lock is ever taken under it. Projects are
// keyed by the folder exactly as the caller gave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/orchestrator/records.h"
#include "core/proto/orchestrator.h"

namespace vorod {
struct DaemonState;
}

namespace orchestrator {

using proto::OrchestratorState;
using std::filesystem::path;

inline constexpr std::uint32_t kFileVersion = 1;

// What one file holds: the project it belongs to and its state.
struct OrchestratorFile {
  path project;
  OrchestratorState state;
};

// Reads one file; none when it is missing, cannot be read or decoded. An
// undecodable file is set aside (<name>.bad-<ms>) and logged; an older or
// newer version is first copied to <name>.v<n>.bak.
std::optional<OrchestratorFile> load_file(const path& file);
// Writes the project's file; a failure is logged and nothing else.
void save(const path& project, const OrchestratorState& state);
// The file's JSON text as save() writes it.
std::string file_text(const path& project, const OrchestratorState& state);

// Reads every file of the orchestrators folder into the store (the first file
// of a project wins). Run once at start-up, before the loop starts.
void load_all();

// A copy of the project's state (its file's or the default one).
OrchestratorState state_of(const path& project);

// The copy-change-publish step: runs `edit` on the project's state under the
// Orchestrator lock; when the state changed, saves it, and once the lock is
// released sends Orchestrator to the followers (none when `daemon` is null).
// Gives the state as it was after the edit.
OrchestratorState update(vorod::DaemonState* daemon, const path& project,
                         const std::function<void(OrchestratorState&)>& edit);

// The projects for which `keep` holds, read under the lock.
std::vector<path> projects_where(const std::function<bool(const OrchestratorState&)>& keep);

// The projects whose Orchestrator is thinking now, in no order.
std::vector<path> busy_projects();

// Tests: forgets every state held in memory.
void forget_all();

}  // namespace orchestrator
