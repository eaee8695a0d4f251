// cli/daemon/projects/poller.h: the project poller, body of the daemon thread `scan`.
// It keeps the slowly changing facts of each session current without anyone
// asking: the git state of its folder (checked on an interval that depends
// on its status) and the TCP ports its processes listen on (read for every
// session in every cycle, in one pass over /proc). Only `git` and `ports` of
// a session are written; a change is broadcast as ServerMsg::Changed and
// saved, an unchanged cycle sends and saves nothing.
//
// Locks: the state lock only while the session handles are copied; a
// session's lock while its record is copied, and across the replacement of
// one field and its broadcast. git, /proc and the sleep run with no lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/session.h"

namespace poller {

using Clock = std::chrono::steady_clock;
// When each session's git state was last computed; kept by the thread alone.
using LastChecked = std::map<proto::SessionId, Clock::time_point>;

inline constexpr std::chrono::seconds kSleep{3};

// What one cycle changed: the sessions whose git state changed, and the
// projects of those whose git state appeared, vanished or whose base_behind
// moved (what the conflict forecast of a project depends on).
struct CycleReport {
  std::set<proto::SessionId> changed_sessions;
  std::set<std::filesystem::path> changed_projects;
};

// The thread body: a cycle, then a 3 s sleep, for ever.
[[noreturn]] void run(vorod::StateHandle state);

// One cycle at the monotonic instant `now`: the git pass over the sessions
// due for a check, the pruning of `last_checked`, and the ports pass.
CycleReport cycle(vorod::DaemonState& state, LastChecked& last_checked, Clock::time_point now);

// Whole seconds that must pass between two git checks of a session; none
// when an ended session's git state is known (it is never checked again).
std::optional<std::chrono::seconds> check_interval(proto::Status status, bool has_git);

// A session's new git state: git::status of its folder and, for a session
// in a worktree, the base branch (the branch checked out in the main
// repository) and how many of its commits the worktree lacks.
std::optional<proto::GitInfo> git_state(const proto::SessionInfo& info);

// The ports pass: each session's ports become the union of what the
// processes `ids` lists for it listen on (a session without ids gets none),
// ascending; `listening` maps a process to its listening ports. Sessions
// whose ports changed are stored, broadcast and saved.
void store_ports(vorod::DaemonState& state, const std::vector<vorod::SessionHandle>& sessions,
                 const std::map<proto::SessionId, std::vector<int>>& ids,
                 const std::map<int, std::set<std::uint16_t>>& listening);

}  // namespace poller
