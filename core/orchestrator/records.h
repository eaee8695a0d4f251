// core/orchestrator/records.h: the two ways an Orchestrator's state grows,
// its chat and its inbox of waiting events, with the limits that keep a
// state file small. Pure; the caller holds whatever lock guards the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/proto/orchestrator.h"

namespace orchestrator {

inline constexpr std::size_t kMaxMessages = 500;
inline constexpr std::size_t kMaxEvents = 60;

// Appends a chat message with the trimmed text (an empty one too; nothing is
// checked for duplicates); past 500 the oldest go.
void push_message(proto::OrchestratorState& state, proto::Speaker from, std::string_view text, std::uint64_t at);

// Appends an inbox event with the trimmed text and gives true; false, and the
// waiting event keeps its moment, when the same trimmed text already waits.
// Past 60 the oldest go.
bool push_event(proto::OrchestratorState& state, std::string_view text, std::uint64_t at);

}  // namespace orchestrator
