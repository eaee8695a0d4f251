// cli/daemon/orchestrator/requests.h: what the user and the Orchestrator's own
// turn ask of a project's Orchestrator: the user's message, the turn's reply
// in the chat, its plan, and a session it starts. The turn's requests find
// their project through the running turn that made them, so an agent can
// never speak for an Orchestrator whose turn is over. Every change goes
// through the store's copy-change-publish step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/create_request.h"
#include "core/result.h"

namespace orchestrator {

// The user's message: the chat gets it, the user waits and the loop wakes.
// Fails with "The message is empty." (translated).
Status tell(vorod::DaemonState& daemon, const std::filesystem::path& project, std::string_view text);

// The turn's message in the chat, its stored secrets masked.
Status say(vorod::DaemonState& daemon, const caller::Caller& who, std::string_view text);

// The turn's plan: the steps with a title, at most 40.
Status set_plan(vorod::DaemonState& daemon, const caller::Caller& who, const std::vector<proto::PlanStep>& steps);
inline constexpr std::size_t kMaxPlanSteps = 40;

// A session the turn `turn` starts in its project, unless the project's
// working orchestrated sessions already reach the session limit; marked
// orchestrated once made.
Result<vorod::SessionHandle> spawn_session(const vorod::StateHandle& daemon, std::uint64_t turn,
                                           proto::CreateRequest request);

// The limit sentence, written for the agent (not translated).
std::string limit_text(std::size_t working);

}  // namespace orchestrator
