// cli/daemon/session_notice.h: desktop notices about a session (the agent
// needs the user, finished, exited). They reach the clients that follow
// events as ServerMsg::Notice, unless the user turned notifications off
// (the setting "notifications", default on).
#pragma once

#include <string>

#include "cli/daemon/state.h"
#include "core/proto/notice.h"

namespace vorod {

struct SessionNotice {
  proto::NoticeKind kind = proto::NoticeKind::Done;
  std::string title;  // the session's display name
  std::string body;
};

// Sends the notice. Takes no session lock; call it after releasing one.
void notify_session(DaemonState& state, const proto::SessionId& id, const SessionNotice& notice);

}  // namespace vorod
