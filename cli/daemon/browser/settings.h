// cli/daemon/browser/settings.h: the agents' browser settings of every
// project the daemon knows, as the settings window lists them.
#pragma once

#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/browser.h"

namespace browser {

// The projects of the live sessions and those whose browser folder holds
// saved state or logins, sorted by folder, each with its saved logins.
std::vector<proto::ProjectBrowser> settings_overview(vorod::DaemonState& state);

}  // namespace browser
