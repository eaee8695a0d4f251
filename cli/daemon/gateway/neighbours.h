// cli/daemon/gateway/neighbours.h: small JSON forms that other daemon
// features share with the gateway: the installer's stamped text (a value
// with the time it was recorded) and one mark of a departures-board route
// (a step state and an optional note).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/session_parts.h"
#include "core/result.h"

namespace installer {

struct Stamped {
  std::uint64_t at = 0;
  std::string value;

  // null gives none; [at, value] or {"at": …, "value": …} (other keys
  // skipped) give one; anything else is an error.
  static Result<std::optional<Stamped>> deserialize_optional(const nlohmann::ordered_json& json);
};

}  // namespace installer

namespace departures {

struct Mark {
  proto::StepState state = proto::StepState::Todo;
  std::optional<std::string> note;
};

// ["Doing", "the note"], or ["Todo", null] without a note.
nlohmann::ordered_json mark_to_json(const Mark& mark);

}  // namespace departures
