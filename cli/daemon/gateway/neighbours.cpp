#include "cli/daemon/gateway/neighbours.h"

#include <nlohmann/json.hpp>

namespace installer {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::uint64_t> time_stamp(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

Result<std::optional<Stamped>> Stamped::deserialize_optional(const Json& json) {
  if (json.is_null()) return std::optional<Stamped>();
  const Json* at = nullptr;
  const Json* value = nullptr;
  if (json.is_array()) {
    if (json.size() != 2) return Error("a stamped value must be an array of two elements, not " + std::to_string(json.size()));
    at = &json[0];
    value = &json[1];
  } else if (json.is_object()) {
    // Repeated keys never get here: the JSON reader refuses them.
    auto a = json.find("at");
    auto v = json.find("value");
    if (a == json.end()) return Error("a stamped value lacks \"at\"");
    if (v == json.end()) return Error("a stamped value lacks \"value\"");
    at = &*a;
    value = &*v;
  } else {
    return Error("a stamped value must be null, an array or an object");
  }
  std::optional<std::uint64_t> when = time_stamp(*at);
  if (!when) return Error("the time of a stamped value must be a whole number of at least 0");
  if (!value->is_string()) return Error("the value of a stamped value must be a string");
  return std::optional<Stamped>(Stamped{*when, value->get<std::string>()});
}

}  // namespace installer

namespace departures {

nlohmann::ordered_json mark_to_json(const Mark& mark) {
  nlohmann::ordered_json pair = nlohmann::ordered_json::array();
  pair.push_back(std::string(proto::enum_name(mark.state)));
  pair.push_back(mark.note ? nlohmann::ordered_json(*mark.note) : nlohmann::ordered_json(nullptr));
  return pair;
}

}  // namespace departures
