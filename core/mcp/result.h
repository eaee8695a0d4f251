// core/mcp/result.h: the shape of every tool result the daemon gives an
// agent: {"content":[{"type":"text","text":…}]} with "isError"
// true when the call failed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace mcp {

nlohmann::ordered_json text_result(std::string_view text, bool is_error);
// The texts of the result's text items, joined by line breaks.
std::string result_text(const nlohmann::ordered_json& result);
// Whether the result's "isError" is the boolean true.
bool is_error(const nlohmann::ordered_json& result);

}  // namespace mcp
