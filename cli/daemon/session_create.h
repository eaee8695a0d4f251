// cli/daemon/session_create.h: a new agent session from a CreateRequest. The
// request is checked (the folder, the limits on agents that start agents),
// the agent's command line is built, the session enters the daemon's map
// and its terminal holder starts; only then do clients hear of it. A session
// whose holder cannot start leaves the map again and is never shown.
#pragma once

#include <filesystem>

#include "cli/daemon/session.h"
#include "core/proto/create_request.h"
#include "core/result.h"

namespace vorod {

// At most this many levels of agents below a session nobody started, and
// this many agent-started agents alive at once.
inline constexpr std::uint32_t kMaxSpawnDepth = 3;
inline constexpr std::size_t kMaxSpawned = 15;

// Starts the session. `typist` wrote its first prompt. Fails with "The folder
// %{path} does not exist", a refusal of check_spawn_limits, "not available
// yet" for a request of a new worktree, the launch's error or the holder's.
Result<SessionHandle> create_session(const StateHandle& state, proto::CreateRequest request, proto::Typist typist);

// Whether one more agent may start below `parent`: refused with "Limit of
// %{n} levels of agents created by agents reached" or "There are already
// %{n} agents created by other agents running; end some before creating
// more".
Status check_spawn_limits(DaemonState& state, const proto::SessionId& parent);

// `path` with a leading "~" made the home folder.
std::filesystem::path expand_tilde(const std::filesystem::path& path);
// The session's project: the nearest folder from `folder` up that holds
// ".git", else `folder` itself.
std::filesystem::path project_root(const std::filesystem::path& folder);

}  // namespace vorod
