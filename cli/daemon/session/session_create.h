// cli/daemon/session/session_create.h: a new agent session from a CreateRequest. The
// request is checked (the folder, the limits on agents that start agents),
// the agent's command line is built, the session enters the daemon's map
// and its terminal holder starts, with the session's record written into its
// folder and handed to the holder (which keeps it for a later daemon when a
// full disk took no file); only then do clients hear of it. A session
// whose holder cannot start leaves the map again and is never shown.
#pragma once

#include <filesystem>

#include "cli/daemon/session/session.h"
#include "core/proto/create_request.h"
#include "core/result.h"

namespace vorod {

// At most this many levels of agents below a session nobody started, and
// this many agent-started agents alive at once.
inline constexpr std::uint32_t kMaxSpawnDepth = 3;
inline constexpr std::size_t kMaxSpawned = 15;

// Starts the session, in a worktree of its own when the request asks for
// one. `typist` wrote its first prompt. Fails with "The folder %{path} does
// not exist", a refusal of check_spawn_limits, the worktree's error (see
// worktree::create), the launch's error or the holder's. A worktree made
// before a later failure stays: Cleanup finds it. `id`, when given, is the
// new session's id (a queued task's, derived so that a restart finds it).
Result<SessionHandle> create_session(const StateHandle& state, proto::CreateRequest request, proto::Typist typist,
                                     std::optional<proto::SessionId> id = std::nullopt);

// The session of `request` in `worktree` (made by the caller) or in the
// request's folder: the worktree gets the repository's environment files
// (the session's log names them), the session enters the map and its holder
// starts. Fails with the launch's error or the holder's.
Result<SessionHandle> start_session(const StateHandle& state, proto::CreateRequest request,
                                    std::optional<proto::Worktree> worktree, proto::Typist typist,
                                    std::optional<proto::SessionId> id = std::nullopt);

// Whether one more agent may start below `parent`: refused with "Limit of
// %{n} levels of agents created by agents reached" or "There are already
// %{n} agents created by other agents running; end some before creating
// more".
Status check_spawn_limits(DaemonState& state, const proto::SessionId& parent);

// `path` with a leading "~" made the home folder.
std::filesystem::path expand_tilde(const std::filesystem::path& path);
// The seed of a worktree's name: the request's name, else its prompt, else
// "agent", reduced to its first non-blank line of at most 60 characters.
std::string worktree_label(const proto::CreateRequest& request);

}  // namespace vorod
