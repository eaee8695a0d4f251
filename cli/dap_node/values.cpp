/*
 * Renders DevTools JSON as one-line text. value_text chooses the form by the remote object's
 * "type" and passes an object that carries a preview on to preview_text, where "entries" take
 * precedence over "properties". preview_text and entry_texts call each other, so a map whose keys
 * or values are themselves previews is rendered as deep as the JSON goes. The small readers at the
 * top turn a missing or mistyped member into null or a fallback text.
 */
#include "cli/dap_node/values.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/debug/text.h"
#include "core/utf8.h"

namespace dap_node {
namespace {

using Json = nlohmann::ordered_json;

// The result points into `object`, so it is valid only while that JSON lives unchanged.
const std::string* text_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* array_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::string text_or(const Json& object, const char* key, std::string_view fallback) {
  const std::string* text = text_at(object, key);
  return text ? *text : std::string(fallback);
}

// Calls find without a type check of its own; preview_text calls it only after ruling out a
// non-object.
bool overflows(const Json& preview) {
  auto it = preview.find("overflow");
  return it != preview.end() && it->is_boolean() && it->get<bool>();
}

// Characters the console writes as \u{hex}: controls, the line and paragraph
// separators, the invisible format characters and anything ill-formed.
bool printable(char32_t c) {
  // The second range starts at 0x7F, so DEL is escaped together with the C1 controls.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064))
    return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string console_quote(std::string_view text) {
  std::string out = "\"";
  utf8::for_each(text, [&](utf8::Decoded d, std::size_t at) {
    switch (d.value) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case 0: out += "\\0"; return;
      default: break;
    }
    if (!d.valid || !printable(d.value)) {
      // Eight hex digits at most, plus four characters of frame and the terminator, make 13 bytes,
      // so 16 suffice.
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(d.value));
      out += hex;
      return;
    }
    // Copies the original bytes of the character, so printable non-ASCII text stays as it came.
    out.append(text.substr(at, d.size));
  });
  out += '"';
  return out;
}

// A missing "value" gives an empty text, quoted if the type is "string".
std::string property_value_text(const Json& property) {
  const std::string value = text_or(property, "value", "");
  const std::string* type = text_at(property, "type");
  return type && *type == "string" ? console_quote(value) : value;
}

std::vector<std::string> entry_texts(const Json& entries) {
  std::vector<std::string> out;
  if (!entries.is_array()) return out;
  for (const Json& entry : entries) {
    std::string text;
    if (entry.is_object()) {
      // An entry without a "key", as in a set, shows its value alone: "1 => 2" for a map, "2" for
      // a set.
      if (auto key = entry.find("key"); key != entry.end()) text = preview_text(*key) + " => ";
      if (auto value = entry.find("value"); value != entry.end()) text += preview_text(*value);
    }
    // An entry that is not an object still adds an empty text, which keeps the result as long as
    // the input.
    out.push_back(std::move(text));
  }
  return out;
}

std::string preview_text(const Json& preview) {
  const std::string description = text_or(preview, "description", "Object");
  if (!preview.is_object()) return description;
  // Goes after the joined parts, hence the leading comma: 1 and 2 with overflow end as "[1, 2,
  // …]".
  const std::string more = overflows(preview) ? ", …" : "";
  // Tested before the type, so an empty list still selects this form and gives "Map(0) {}".
  if (const Json* entries = array_at(preview, "entries"))
    return description + " {" + join(entry_texts(*entries)) + more + "}";
  const std::string type = text_or(preview, "type", "");
  if (type == "string") return console_quote(description);
  if (type != "object") return description;
  std::vector<std::string> parts;
  const Json* properties = array_at(preview, "properties");
  // Array elements appear without their names, so the index is not shown; other objects below get
  // "name: value".
  if (text_or(preview, "subtype", "") == "array") {
    if (properties)
      for (const Json& property : *properties) parts.push_back(property_value_text(property));
    return description + " [" + join(parts) + more + "]";
  }
  if (properties)
    for (const Json& property : *properties)
      parts.push_back(text_or(property, "name", "") + ": " + property_value_text(property));
  // The plain "Object" label is dropped: {a: 1} stands alone, whereas a class name stays, as in
  // "Point {x: 1}".
  const std::string prefix = description == "Object" ? "" : description + " ";
  return prefix + "{" + join(parts) + more + "}";
}

std::string value_text(const Json& remote) {
  const std::string type = text_or(remote, "type", "");
  const std::string* description = text_at(remote, "description");
  if (type == "undefined") return "undefined";
  if (type == "function") {
    if (!description) return "ƒ ";
    // Without a line break find gives npos, and substr then takes the whole description.
    const std::string_view first = std::string_view(*description).substr(0, description->find('\n'));
    return "ƒ " + debug::clip(first, 60);
  }
  if (type == "string") {
    auto value = remote.find("value");
    // Top-level strings are written as JSON, not through console_quote. The replace handler
    // matters: by default dump throws on ill-formed UTF-8.
    return value != remote.end() ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : "";
  }
  if (type == "number" || type == "boolean") {
    // The description comes first because JSON numbers cannot express NaN or Infinity.
    if (description) return *description;
    auto value = remote.find("value");
    return value != remote.end() ? value->dump() : "";
  }
  if (type == "object") {
    // JavaScript gives null the type "object", so it must be caught before the preview and
    // description are tried.
    if (text_or(remote, "subtype", "") == "null") return "null";
    if (auto preview = remote.find("preview"); preview != remote.end() && preview->is_object())
      return preview_text(*preview);
    return description ? *description : "Object";
  }
  // Reached by types not handled above and by a missing type; without a description the text is
  // empty.
  return description ? *description : "";
}

}  // namespace dap_node
