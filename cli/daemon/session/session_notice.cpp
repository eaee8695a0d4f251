#include "cli/daemon/session/session_notice.h"

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/life.h"
#include "core/proto/server_msg.h"

namespace vorod {

void notify_session(DaemonState& state, const proto::SessionId& id, const SessionNotice& notice) {
  broadcast(state, proto::ServerMsg::Notice{id, notice.kind, notice.title, notice.body}, false);
  switch (notice.kind) {
    case proto::NoticeKind::Done:
    case proto::NoticeKind::NeedsInput:
    case proto::NoticeKind::Error:
    case proto::NoticeKind::CheckFailed:
      if (const auto& noticed = life::points().noticed) noticed(id, notice.kind);
      break;
    default: break;
  }
  if (notice.kind == proto::NoticeKind::NeedsInput) {
    if (const auto& needs_input = life::points().needs_input) needs_input(id, notice.title, notice.body);
  }
  // The project's orchestrator hears of Done, NeedsInput, Error and
  // CheckFailed here, and the phones of NeedsInput, unless the session's
  // notices are held back (which also ends the notice here).
  if (broadcast_to_kinds(state, {kMenuBarClient}, proto::ServerMsg::Post{id, notice.kind, notice.title, notice.body})) {
    return;
  }
  // The desktop notification of platforms that have one goes here, unless
  // VORO_NO_NOTIFY is set (even empty) or the setting "notifications" is off.
}

}  // namespace vorod
