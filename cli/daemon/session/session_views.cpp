#include "cli/daemon/session/session_views.h"

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/procs.h"

namespace vorod::culprit {

std::vector<SessionView> session_views(DaemonState& state) {
  std::vector<SessionView> out;
  for (const SessionHandle& s : sessions(state)) {
    {
      // Only the few fields asked for are copied, under the session's lock.
      Session::Guard core = s->lock();
      const proto::SessionInfo& info = core->info;
      if (info.status == proto::Status::Exited || info.status == proto::Status::Lost) continue;
      if (info.agent.kind == proto::AgentKind::Shell || info.agent.kind == proto::AgentKind::Custom) continue;
      out.push_back({info.cwd, info.project, info.id, info.status_since, info.status});
    }
    // Resolved outside the lock: it touches the file system.
    out.back().folder = procs::resolve_path(out.back().folder);
  }
  return out;
}

}  // namespace vorod::culprit
