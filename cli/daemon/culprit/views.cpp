/*
 * Turns the daemon's sessions into rows for the agents still at work, leaving out ended sessions
 * and those of kind Shell or Custom.
 */
#include "cli/daemon/culprit/views.h"

#include "cli/daemon/session.h"
#include "cli/daemon/state.h"
#include "core/procs.h"

namespace vorod::culprit {

std::vector<SessionView> session_views(DaemonState& state) {
  std::vector<SessionView> out;
  for (const SessionHandle& s : sessions(state)) {
    // Read once, so the status tested here and the one stored agree.
    const proto::SessionInfo info = s->info();
    if (info.status == proto::Status::Exited || info.status == proto::Status::Lost) continue;
    if (info.agent.kind == proto::AgentKind::Shell || info.agent.kind == proto::AgentKind::Custom) continue;
    out.push_back({procs::resolve_path(info.cwd), info.project, info.id, info.status_since, info.status});
  }
  return out;
}

}  // namespace vorod::culprit
