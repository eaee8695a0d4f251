#include "core/mcp/tokens.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace market {

std::uint64_t tool_tokens(const std::vector<nlohmann::ordered_json>& definitions,
                          const std::vector<std::string>& disabled) {
  std::uint64_t total = 0;
  for (const nlohmann::ordered_json& d : definitions) {
    if (!d.is_object()) continue;
    auto name = d.find("name");
    if (name == d.end() || !name->is_string()) continue;
    if (std::find(disabled.begin(), disabled.end(), name->get<std::string>()) != disabled.end()) continue;
    nlohmann::ordered_json shape = nlohmann::ordered_json::object();
    for (const char* key : {"name", "description", "inputSchema"}) {
      auto member = d.find(key);
      shape[key] = member == d.end() ? nlohmann::ordered_json() : *member;
    }
    total += json::dump(shape, json::Layout::Compact).size();
  }
  // With nothing kept (no tools, or all disabled) the agents pay nothing,
  // not the one unit the rounding below would give.
  if (total <= 3) return 0;
  const std::uint64_t step = total < 4000 ? 10 : 100;
  const std::uint64_t estimate = total / 4 + (total < 4000 ? 5 : 50);
  return std::max(step, estimate / step * step);
}

}  // namespace market
