// cli/daemon/permissions/answer.h: a user's answer to the request a session
// shows. An agent CLI that asks on its own screen gets the answer typed into
// its terminal; an ask of a daemon feature is woken instead.
#pragma once

#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace vorod::permissions {

// Types the keys that choose the screen's yes answer (its number, or arrow
// keys and Enter) or Escape (deny) into the session's terminal when it
// waits for input (NeedsInput) with such a list of answers, or "1. Yes", on
// its screen and a program runs there, and stamps agent_typed_at; otherwise fails with
// "%{name} is no longer waiting for that answer". The keys wait until the
// foot of the screen has held still for 300 ms, and a session that waits
// with no answers drawn yet is given 3 s to draw them. After typing, the
// request shown and the pending hook request are cleared: the answer settles
// them. Holds the session's lock only while it looks.
Status answer_on_screen(DaemonState& state, const SessionHandle& session, bool allow);

}  // namespace vorod::permissions
