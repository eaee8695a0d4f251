// core/ask/status_label.h: the short word shown for a session's status in the
// user's language, shared by the command line and the menu-bar app.
#pragma once

#include <string>

#include "core/proto/session.h"

namespace status {

// "Starting", "Working", "Needs you", "Waiting", "Ended" or "Interrupted",
// translated.
std::string label(proto::Status s);

}  // namespace status
