// core/departures/mark.h: one leg of a route on the departures board: the
// step's state and, when a flight works on it, that flight's code.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/session_parts.h"

namespace departures {

struct Mark {
  proto::StepState state = proto::StepState::Todo;
  std::optional<std::string> note;
  bool operator==(const Mark&) const = default;
};

// ["Doing", "472"], or ["Todo", null] without a note.
nlohmann::ordered_json mark_to_json(const Mark& mark);

}  // namespace departures
