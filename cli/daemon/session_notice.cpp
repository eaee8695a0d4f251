#include "cli/daemon/session_notice.h"

#include "cli/daemon/broadcast.h"
#include "cli/daemon/settings.h"
#include "core/proto/server_msg.h"

namespace vorod {

void notify_session(DaemonState& state, const proto::SessionId& id, const SessionNotice& notice) {
  if (!settings::flag("notifications", true)) return;
  broadcast(state, proto::ServerMsg::Notice{id, notice.kind, notice.title, notice.body}, true);
}

}  // namespace vorod
