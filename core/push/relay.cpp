/*
 * Builds the JSON body for the push relay, with the urgency spelled as text.
 */
#include "core/push/relay.h"

#include <array>

#include <nlohmann/json.hpp>

namespace push {

std::string_view urgency_text(Urgency urgency) {
  // Indexed by the enumerator's value, so the order must follow Urgency and the argument must be
  // one of its four values.
  static constexpr std::array<std::string_view, 4> kNames{"very-low", "low", "normal", "high"};
  return kNames[static_cast<std::size_t>(urgency)];
}

nlohmann::ordered_json relay_request(std::string_view endpoint, std::uint32_t ttl, Urgency urgency,
                                     const std::optional<std::string>& topic, std::string_view ciphertext) {
  // The ordered type keeps the keys in the order they are inserted below.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["endpoint"] = endpoint;
  body["ttl"] = ttl;
  body["urgency"] = urgency_text(urgency);
  body["topic"] = topic ? nlohmann::ordered_json(*topic) : nlohmann::ordered_json(nullptr);
  body["ciphertext"] = ciphertext;
  return body;
}

}  // namespace push
