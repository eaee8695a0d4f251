// cli/daemon/gateway/neighbours.h: small JSON forms that other daemon
// features share with the gateway: one mark of a departures-board route (a
// step state and an optional note).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/session_parts.h"

namespace departures {

struct Mark {
  proto::StepState state = proto::StepState::Todo;
  std::optional<std::string> note;
};

// ["Doing", "the note"], or ["Todo", null] without a note.
nlohmann::ordered_json mark_to_json(const Mark& mark);

}  // namespace departures
