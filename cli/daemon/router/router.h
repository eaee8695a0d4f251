// cli/daemon/router/router.h: the daemon's side of picking the agent CLI for
// a task. The history of how each CLI did lives behind one lock, loaded from
// `router.json` the first time anything touches it; `record_result` is its
// one writer, `route_prompt` its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/router.h"

namespace router {

// A copy of the recorded outcomes, oldest first.
std::vector<Outcome> history();

// Records one result of the task `session` worked on: `source` 0 the
// project check, 1 a review's verdict, 2 the user's choice. Sessions that are
// gone, a terminal or a command, or reviews themselves record nothing.
void record_result(vorod::DaemonState& daemon, const proto::SessionId& session, std::uint8_t source, bool good);

// The CLI that should take `prompt`, with its reason; none while the router
// switch is off or no installed CLI may take it.
std::optional<Pick> route_prompt(vorod::DaemonState& daemon, std::string_view prompt);

}  // namespace router
