// cli/daemon/services/call.h: the service tool, the one request through
// which the user and agents list the apps, start, stop and restart dev
// servers, read their output and the containers' logs, save a project's
// start command and open an app to phones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/services.h"
#include "core/result.h"

namespace services {

// Runs one call on behalf of `caller` (an agent session) or the user.
Result<proto::ServiceOutput> call(vorod::DaemonState& state, std::optional<proto::SessionId> caller,
                                  const proto::ServiceCall& request);

// The overview as the list action's text.
std::string list_text(const std::vector<proto::PortalInfo>& infos);
// `infos` with those of `folder` first, the others in their order.
void caller_first(std::vector<proto::PortalInfo>& infos, const std::filesystem::path& folder);

}  // namespace services
