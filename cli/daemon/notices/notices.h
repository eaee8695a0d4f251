// cli/daemon/notices/notices.h: telling the user something that belongs to no
// live agent session (a rule that fired, the pilot pausing itself, a notice
// whose session is gone, an extension's notification). Notices about a live
// session take the session notice instead.
#pragma once

#include <string>

namespace vorod {

struct DaemonState;

// Sends the notice as ServerMsg::Firing to the following menu-bar event
// connections (client kind 5) first, unless the `notifications` setting is
// off, then to the main desktop app (kind 0) and kind 4. Fire and forget: nothing is kept for clients that connect
// later, and nothing is logged.
void notify_user(DaemonState& state, std::string id, const std::string& title, const std::string& body, bool asks);

// Whether a notice that no menu-bar connection took is left for a desktop
// notification of this machine: not when VORO_NO_NOTIFY is set (even empty),
// nor when the `notifications` setting is off.
bool local_notice_wanted();

}  // namespace vorod
