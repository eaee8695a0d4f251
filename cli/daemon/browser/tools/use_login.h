// cli/daemon/browser/tools/use_login.h: an agent opens its browser signed in
// with a login the user saved for the project, or as a guest: the agent's
// context is switched (logins.h) and its pages reopened in the new one.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace tools {

// "the browser signed in as “NAME”" (or "as a guest (no login)"), with
// "; the pages reloaded" when a web page was open; an unknown name fails
// with the saved names or the hint to ask the user.
Result<std::string> use_login(vorod::DaemonState& state, const proto::SessionId& id,
                              const std::optional<std::string>& login);

}  // namespace tools
