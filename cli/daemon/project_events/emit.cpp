/*
 * Builds automation events and queues them for the daemon; a session event is first offered to the
 * pipelines and is queued only if they do not take it.
 */
#include "cli/daemon/project_events/emit.h"

#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/times.h"

namespace vorod::project_events {

void emit_session_event(const proto::SessionInfo& info, automation::Trigger when, std::optional<std::string> detail) {
  if (events::to_pipeline(info, when)) return;
  automation::Event event = events::session_event(when, info);
  event.detail = std::move(detail);
  events::enqueue(std::move(event));
}

void emit_project_event(DaemonState& daemon, const std::filesystem::path& project,
                        const std::vector<proto::SessionId>& ids, automation::Trigger when) {
  automation::Event event;
  event.at = times::now_ms();
  event.when = when;
  event.project = project;
  for (const proto::SessionId& id : ids) {
    // The lookup gives an empty handle for a session that is gone. Should all of them be gone, the
    // event is still queued, with no agents.
    if (SessionHandle s = session(daemon, id)) event.agents.push_back(events::notify_session(s->info()));
  }
  events::enqueue(std::move(event));
}

}  // namespace vorod::project_events
