/*
 * Turns a Mark into a two-element array of state name and note, with null holding the place of a
 * missing note.
 */
#include "cli/daemon/gateway/neighbours.h"

#include <nlohmann/json.hpp>

namespace departures {

nlohmann::ordered_json mark_to_json(const Mark& mark) {
  nlohmann::ordered_json pair = nlohmann::ordered_json::array();
  pair.push_back(std::string(proto::enum_name(mark.state)));
  pair.push_back(mark.note ? nlohmann::ordered_json(*mark.note) : nlohmann::ordered_json(nullptr));
  return pair;
}

}  // namespace departures
