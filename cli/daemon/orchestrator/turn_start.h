// cli/daemon/orchestrator/turn_start.h: what a turn of a project's
// Orchestrator starts from: the project, the inbox events it takes and when
// the previous turn was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/proto/orchestrator.h"

namespace orchestrator {

struct TurnStart {
  std::filesystem::path project;
  std::vector<proto::OrchestratorEvent> events;
  std::uint64_t previous_turn_at = 0;
};

}  // namespace orchestrator
