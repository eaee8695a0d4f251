// cli/daemon/orchestrator/prompt.h: what an Orchestrator turn is told: the
// system prompt (its role, its tools, the session limit) and the turn prompt
// (a snapshot of the project: its sessions, the chat, the plan and the events
// that woke it). English, written for the agent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/orchestrator.h"
#include "core/proto/session.h"

namespace orchestrator {

// One session of the project as the turn sees it.
struct OrchestratorSessionView {
  proto::SessionInfo info;
  std::vector<std::string> typed_by_user;  // since the previous turn, the last 3
  std::optional<std::string> last_request;
  std::optional<std::string> last_answer;
};

std::string system_prompt(std::uint32_t session_limit);

std::string turn_prompt(const std::filesystem::path& project, const proto::OrchestratorState& state,
                        const std::vector<proto::OrchestratorEvent>& events, std::uint64_t previous_turn_at,
                        const std::vector<OrchestratorSessionView>& sessions, std::uint32_t session_limit,
                        std::uint64_t now);

}  // namespace orchestrator
