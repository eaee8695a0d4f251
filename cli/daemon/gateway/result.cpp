/*
 * Builds and reads the JSON of a tool result. The readers accept any JSON: a wrong shape gives an
 * empty text or "no error" instead of an exception.
 */
#include "cli/daemon/gateway/result.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace gateway {

using Json = nlohmann::ordered_json;

Json text_result(std::string_view text, bool is_error) {
  // Tool output can hold any bytes, while JSON strings must be valid UTF-8.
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
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) continue;
    // The line feed goes between texts: "a" and "b" give "a\nb", with none at the end.
    if (!out.empty()) out += '\n';
    out += text->get<std::string>();
  }
  return out;
}

bool is_error(const Json& result) {
  if (!result.is_object()) return false;
  auto flag = result.find("isError");
  return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace gateway
