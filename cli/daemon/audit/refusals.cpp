/*
 * Leaves two traces of a refused answer, a note in the asking session's activity and an event in
 * the audit log.
 */
#include "cli/daemon/audit/refusals.h"

#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/proto/activity.h"

namespace vorod {

void record_refused_answer(DaemonState& state, const proto::SessionId& asking, const std::string& reason,
                           std::uint8_t client_kind) {
  SessionHandle target = session(state, asking);
  if (!target) return;
  proto::SessionInfo info;
  {
    // The lock covers the note and the copy of info only; the audit event is built from the copy
    // after the session is released.
    Session::Guard core = target->lock();
    push_activity(*core, state, proto::ActivityKind::Note{reason});
    info = core->info;
  }
  audit::Event event = audit::event_for_session(info, audit::Kind::Permission, reason);
  event.result = "recusado";
  event.via = std::string(audit::via_word(client_kind));
  event.by = "agente";
  audit::record(std::move(event));
}

}  // namespace vorod
