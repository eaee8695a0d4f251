// core/proto/orchestrator.h: a project's orchestrator as clients see it
// (OrchestratorState: its conversation with the user, its plan, the events
// waiting to wake it and a few status marks), sent in the Orchestrator
// message and kept in the project's orchestrator file. Plain values declared
// with core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

VORO_ENUM(Speaker, User, Orchestrator);

// One line of the conversation between the user and the orchestrator.
struct ChatMessage {
  std::uint64_t at = 0;
  Speaker from = Speaker::User;
  std::string text;

  VORO_RECORD(ChatMessage) {
    v("at", at);
    v("from", from);
    v("text", text);
  }
};

// An event that wakes the orchestrator.
struct OrchestratorEvent {
  std::uint64_t at = 0;
  std::string text;

  VORO_RECORD(OrchestratorEvent) {
    v("at", at);
    v("text", text);
  }
};

struct OrchestratorState {
  std::vector<ChatMessage> messages;
  std::vector<PlanStep> plan;
  std::vector<OrchestratorEvent> inbox;
  std::optional<std::uint64_t> thinking_since;  // set while it thinks
  std::optional<std::string> last_error;
  std::uint64_t last_turn_at = 0;
  bool user_waiting = false;

  VORO_RECORD(OrchestratorState) {
    v("messages", messages);
    v("plan", plan);
    v("inbox", inbox);
    v("thinking_since", thinking_since);
    v("last_error", last_error);
    v("last_turn_at", last_turn_at);
    v("user_waiting", user_waiting);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::ChatMessage);
VORO_EXTERN_CODEC(proto::OrchestratorEvent);
VORO_EXTERN_CODEC(proto::OrchestratorState);
