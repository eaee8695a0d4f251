// cli/daemon/orchestrator/migrate.h: the session loader's step for the old
// Orchestrator sessions (core/orchestrator/migrate.h) among the saved ones.
// Each comes back as a plain session; its plan becomes the plan of its
// project's Orchestrator when that has none, and is dropped otherwise. The
// changed sessions are saved, so a session migrates once.
#pragma once

#include <cstddef>
#include <vector>

namespace proto {
struct SessionInfo;
}  // namespace proto

namespace vorod {
struct DaemonState;
}  // namespace vorod

namespace orchestrator {

// Migrates the old Orchestrator sessions of `saved` in place, before they
// load; asks for a save when any did. Gives how many did.
std::size_t migrate_old_sessions(vorod::DaemonState& state, std::vector<proto::SessionInfo>& saved);

}  // namespace orchestrator
