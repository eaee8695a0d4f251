#include "core/cdp/console_args.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace cdp {
namespace {

using Json = nlohmann::ordered_json;

std::string text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// One property of a preview: strings quoted, nested objects by their own
// preview when DevTools sent one.
std::string preview_text(const Json& preview);

std::string property_text(const Json& property) {
  if (!property.is_object()) return "?";
  if (auto nested = property.find("valuePreview"); nested != property.end()) return preview_text(*nested);
  const std::string type = text_at(property, "type");
  const std::string value = text_at(property, "value");
  if (type == "string") return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (type == "function") return "ƒ";
  if (type == "accessor") return "(...)";
  return value.empty() ? type : value;
}

std::string preview_text(const Json& preview) {
  if (!preview.is_object()) return "?";
  const bool array = text_at(preview, "subtype") == "array";
  std::string out;
  const std::string name = text_at(preview, "description");
  if (!array && !name.empty() && name != "Object") out = name + " ";
  out += array ? "[" : "{";
  bool first = true;
  if (auto properties = preview.find("properties"); properties != preview.end() && properties->is_array()) {
    for (const Json& property : *properties) {
      if (!first) out += ", ";
      first = false;
      if (!array) out += (property.is_object() ? text_at(property, "name") : std::string("?")) + ": ";
      out += property_text(property);
    }
  }
  if (auto overflow = preview.find("overflow"); overflow != preview.end() && overflow->is_boolean() && *overflow) {
    out += first ? "…" : ", …";
  }
  return out + (array ? "]" : "}");
}

// A plain object or an array shows its members; errors, nodes, maps and the
// rest show their description, as the console does.
bool shows_members(const Json& argument) {
  if (text_at(argument, "type") != "object") return false;
  const std::string subtype = text_at(argument, "subtype");
  return (subtype.empty() || subtype == "array") && argument.contains("preview");
}

// The leading number of `text` as parseInt or parseFloat reads it; "NaN"
// when there is none.
std::string leading_number(std::string_view text, bool whole) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (!whole && text.substr(i).starts_with("Infinity")) {
    return text[start] == '-' ? "-Infinity" : "Infinity";
  }
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  bool any = i > digits;
  if (!whole) {
    if (i < text.size() && text[i] == '.') {
      const std::size_t fraction = ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      any = any || i > fraction;
    }
    if (any && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
      const std::size_t exponent = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > exponent) i = j;
    }
  }
  if (!any) return "NaN";
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  if (whole) {
    const double truncated = value < 0 ? -std::floor(-value) : std::floor(value);
    if (truncated > -1e21 && truncated < 1e21) {
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, truncated == 0 ? 0.0 : truncated,
                                     std::chars_format::fixed, 0);
      if (ec == std::errc()) return std::string(buffer, end);
    }
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : number;
}

// The text a number specifier makes of `argument`: numbers and strings read
// as numbers; anything else is not one.
std::string number_text(const Json& argument, bool whole) {
  const std::string type = text_at(argument, "type");
  if (type != "number" && type != "string" && type != "bigint") return "NaN";
  return leading_number(console_arg_text(argument), whole);
}

}  // namespace

std::string console_arg_text(const Json& argument) {
  if (!argument.is_object()) return "?";
  auto value = argument.find("value");
  if (value != argument.end() && value->is_string()) return value->get<std::string>();
  auto unserializable = argument.find("unserializableValue");
  if (unserializable != argument.end() && unserializable->is_string()) return unserializable->get<std::string>();
  if (value != argument.end() && !value->is_null()) return value->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text_at(argument, "subtype") == "null") return "null";
  if (shows_members(argument)) return preview_text(argument["preview"]);
  if (std::string description = text_at(argument, "description"); !description.empty()) return description;
  if (std::string type = text_at(argument, "type"); !type.empty()) return type;
  return "?";
}

std::string console_line(const Json& params) {
  if (!params.is_object()) return {};
  auto args = params.find("args");
  if (args == params.end() || !args->is_array() || args->empty()) return {};
  std::string out;
  std::size_t next = 1;
  const Json& first = (*args)[0];
  if (args->size() > 1 && first.is_object() && text_at(first, "type") == "string") {
    const std::string format = text_at(first, "value");
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c != '%' || i + 1 == format.size()) {
        out += c;
        continue;
      }
      const char spec = format[i + 1];
      if (spec == '%') {
        out += '%';
        ++i;
        continue;
      }
      const std::string_view specs = "sdifoOc";
      if (specs.find(spec) == std::string_view::npos || next == args->size()) {
        out += c;
        continue;
      }
      const Json& argument = (*args)[next++];
      ++i;
      if (spec == 'd' || spec == 'i') {
        out += number_text(argument, true);
      } else if (spec == 'f') {
        out += number_text(argument, false);
      } else if (spec != 'c') {
        out += console_arg_text(argument);
      }
    }
  } else {
    out = console_arg_text(first);
  }
  for (; next < args->size(); ++next) out += " " + console_arg_text((*args)[next]);
  return out;
}

}  // namespace cdp
