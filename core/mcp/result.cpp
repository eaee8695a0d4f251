/*
 * Builds the JSON object of a tool result and reads such objects back. text_result writes one text
 * item and adds "isError" only for a failure; the two readers check each type first, so an
 * unexpected shape reads as no text or no error instead of throwing.
 */
#include "core/mcp/result.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace mcp {

using Json = nlohmann::ordered_json;

Json text_result(std::string_view text, bool is_error) {
  // nlohmann's dump throws on invalid UTF-8 by default, so the text is made valid before it is
  // stored.
  Json item = {{"type", "text"}, {"text", utf8::sanitize(text)}};
  Json result = {{"content", Json::array({std::move(item)})}};
  if (is_error) result["isError"] = true;
  return result;
}

std::string result_text(const Json& result) {
  std::string out;
  if (!result.is_object()) return out;
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return out;
  // A flag, not a test for empty output, so that an empty first text still gets its line break: ""
  // and "a" give "\na".
  bool first = true;
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) continue;
    if (!first) out += '\n';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

bool is_error(const Json& result) {
  if (!result.is_object()) return false;
  auto flag = result.find("isError");
  return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace mcp
