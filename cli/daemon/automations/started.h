// cli/daemon/automations/started.h: agents that rules start. Such a session
// carries the firing's origin (which bounds chains of rules) and a line in
// its activity saying which rule started it.
#pragma once

#include <string_view>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"

namespace vorod {
struct DaemonState;
}
namespace automation {
struct Rule;
}

namespace automations {

// Gives the session the firing's origin and the activity line "Started by
// the automation “<rule>”", and sends it to the clients. A session that is
// gone already is left alone.
void mark_started(vorod::DaemonState& daemon, const proto::SessionId& id, const proto::Provenance& origin,
                  const automation::Rule& rule);

// Adds "Automation “<rule>”: <text>" to the session's activity, if it still exists.
void note_on_session(vorod::DaemonState& daemon, const automation::Rule& rule, const proto::SessionId& id,
                     std::string_view text);

}  // namespace automations
