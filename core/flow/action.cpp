// core/flow/action.cpp: the step action's codec and the readers of its parts.
#include "core/flow/action.h"

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"

VORO_CODEC(flow::Target);
VORO_CODEC(flow::Action);

namespace flow {
namespace {

// Reads the part as the action it belongs to, so that errors name it the way
// the step reader does ("struct variant Action::Fill").
template <class Part>
Result<Part> read_part(std::string_view key, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json wrapped = nlohmann::ordered_json::object();
  wrapped[std::string(key)] = value;
  auto action = proto::from_json<Action>(wrapped);
  if (!action) return action.error();
  return *action->get_if<Part>();
}

}  // namespace

Result<Action> take_action(nlohmann::ordered_json& step) {
  if (step.is_object()) {
    for (auto it = step.begin(); it != step.end(); ++it) {
      const std::string& key = it.key();
      if (key != "open" && key != "sign_in" && key != "click" && key != "fill" && key != "press") continue;
      nlohmann::ordered_json wrapped = nlohmann::ordered_json::object();
      wrapped[key] = it.value();
      Result<Action> action = proto::from_json<Action>(wrapped);
      if (action) step.erase(it);
      return action;
    }
  }
  return Error("no variant of enum Action found in flattened data");
}

Result<Action::SignIn> read_sign_in(const nlohmann::ordered_json& value) { return read_part<Action::SignIn>("sign_in", value); }
Result<Action::Fill> read_fill(const nlohmann::ordered_json& value) { return read_part<Action::Fill>("fill", value); }
Result<Target> read_target(const nlohmann::ordered_json& value) { return proto::from_json<Target>(value); }

}  // namespace flow
