// cli/daemon/browser/settings.h: the agents' browser settings of every
// project the daemon knows, as the user's apps list them, and the changes
// they make: allowed sites, saved logins, recorded flows.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/browser.h"
#include "core/result.h"

namespace browser {

// The projects of the live sessions and those whose browser folder holds
// saved state or logins, sorted by folder.
std::vector<std::filesystem::path> known_projects(vorod::DaemonState& state);

// Each known project with its allowed sites, saved logins and flows.
std::vector<proto::ProjectBrowser> settings_overview(vorod::DaemonState& state);

// Applies one change to the project (audited when something changed); the
// error is the caller's answer. The new list is the caller's to send.
Status change_settings(vorod::DaemonState& state, const std::filesystem::path& project,
                       const proto::BrowserChange& change);

}  // namespace browser
