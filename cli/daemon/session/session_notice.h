// cli/daemon/session/session_notice.h: notices about a session (the agent is done,
// needs input, exited, failed ...). Every connected client but the hooks
// gets one as ServerMsg::Notice; the menu-bar app's event connection gets it
// as ServerMsg::Post. Where no menu-bar app listens, a desktop notification
// would follow unless VORO_NO_NOTIFY is set or the setting "notifications"
// (default on) is off; Linux has none.
#pragma once

#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/notice.h"

namespace vorod {

struct SessionNotice {
  proto::NoticeKind kind = proto::NoticeKind::Done;
  std::string title;  // the session's display name
  std::string body;
};

// Sends the notice. Must not be called with the client table's lock held;
// a session's lock may be held.
void notify_session(DaemonState& state, const proto::SessionId& id, const SessionNotice& notice);

// The client kind of the menu-bar app's event connection.
inline constexpr std::uint8_t kMenuBarClient = 5;

}  // namespace vorod
