// cli/daemon/orchestrator/prompt.h: what a turn is told about its project,
// gathered from the daemon: the project's sessions (with what the user typed
// into them since the previous turn), its board, the agent CLIs on the login
// PATH; core/orchestrator/snapshot.h writes the text.
//
// Takes one session's lock at a time, only while copying it; the board is
// read with no lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cli/daemon/orchestrator/turn_start.h"
#include "core/orchestrator/snapshot.h"
#include "core/proto/activity.h"

namespace vorod {
struct DaemonState;
}

namespace orchestrator {

// How many typed texts of one session a turn is shown, the newest.
inline constexpr std::size_t kTypedShown = 3;

// One session as a turn sees it, from its info and its kept activity: the
// last request and answer, and the prompts the user typed after `since`.
SessionView session_view(const proto::SessionInfo& info, const std::vector<proto::ActivityEntry>& activity,
                         std::uint64_t since);

// The project's sessions, in the daemon's session order.
std::vector<SessionView> session_views(vorod::DaemonState& daemon, const std::filesystem::path& project,
                                       std::uint64_t since);

// The snapshot of the project for the turn `start`, taken at `now`.
std::string project_snapshot(vorod::DaemonState& daemon, const TurnStart& start, std::uint32_t max_sessions,
                             std::uint64_t now);

}  // namespace orchestrator
