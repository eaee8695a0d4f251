// core/cdp/members.h: the members of a DevTools message read in place.
// Events arrive by the thousand while a page loads; a copy of each text
// member that is only compared or looked up would cost more than the rest.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cdp {

// The string member `key` of `object`, viewed where it stands (valid while
// the message is); "" when `object` is no object or the member is absent or
// no string.
inline std::string_view text_view(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

}  // namespace cdp
