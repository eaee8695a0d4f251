#include "core/cdp/console_args.h"

#include <nlohmann/json.hpp>

namespace cdp {
namespace {

std::string text_of(const nlohmann::ordered_json& arg) {
  if (!arg.is_object()) return {};
  if (auto value = arg.find("value"); value != arg.end() && !value->is_null()) {
    if (value->is_string()) return value->get<std::string>();
    return value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  if (auto description = arg.find("description"); description != arg.end() && description->is_string()) {
    return description->get<std::string>();
  }
  return {};
}

}  // namespace

std::vector<std::string> console_texts(const nlohmann::ordered_json& params) {
  std::vector<std::string> texts;
  if (!params.is_object()) return texts;
  auto args = params.find("args");
  if (args == params.end() || !args->is_array()) return texts;
  for (const auto& arg : *args) texts.push_back(text_of(arg));
  return texts;
}

}  // namespace cdp
