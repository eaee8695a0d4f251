// cli/daemon/project_events/emit.h: raising project events for the automation
// rules from the features that notice them (a pull request opened, agents'
// work merged, the task queue finished). Both only build the event and queue
// it on the daemon's event channel; neither waits for the rules nor fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/automation.h"
#include "core/proto/ids.h"

namespace proto {
struct SessionInfo;
}
namespace vorod {
struct DaemonState;
}

namespace vorod::project_events {

// An event about one agent: its folder as the project, the agent as the one
// subject, `detail` (a pull request's address) as given. An agent's own
// trigger (a turn, a check, a review, a limit, its loss) about an agent of
// an active pipeline run only wakes the pipelines; the rules never see it.
void emit_session_event(const proto::SessionInfo& info, automation::Trigger when,
                        std::optional<std::string> detail = std::nullopt);

// An event about a project and some of its agents, in the given order; the
// sessions that no longer exist are left out.
void emit_project_event(DaemonState& daemon, const std::filesystem::path& project,
                        const std::vector<proto::SessionId>& ids, automation::Trigger when);

}  // namespace vorod::project_events
