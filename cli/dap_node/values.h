// cli/dap_node/values.h: the one-line texts through which the Node adapter
// shows JavaScript values to its client: a DevTools remote object (with the
// preview the adapter asks for) becomes "{a: 1, b: 2}", "Array(3) [1, 2, 3]",
// "Map(1) {1 => 2}", "ƒ add(a, b) {" and the like.
//
// A member counts only with the JSON type it should have: texts must be
// strings, lists arrays, and "overflow" the boolean true.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dap_node {

// The text of a remote object ("type", "subtype", "value", "description",
// "preview"). Only a function's first line is cut (at 60 characters).
std::string value_text(const nlohmann::ordered_json& remote);
// The text of an object preview ("description", "overflow", "properties",
// "entries", "type", "subtype").
std::string preview_text(const nlohmann::ordered_json& preview);
// One text per entry of a map or set preview: "key => value", or the value.
std::vector<std::string> entry_texts(const nlohmann::ordered_json& entries);
// The text of one property preview's value; a string in console form.
std::string property_value_text(const nlohmann::ordered_json& property);

// A string as the console shows it inside a preview: in double quotes, the
// quote and the backslash escaped, "\n", "\r", "\t", "\0", and other
// characters that are not printable as \u{hex}.
std::string console_quote(std::string_view text);

}  // namespace dap_node
