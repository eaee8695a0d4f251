/*
 * Makes one left-to-right pass per variable, building each result in a fresh string.
 */
#include "core/flow/vars.h"

namespace flows {

std::string substitute_vars(const std::map<std::string, std::string>& vars, std::string_view text) {
  std::string out(text);
  for (const auto& [name, value] : vars) {
    const std::string placeholder = "{{" + name + "}}";
    std::string next;
    std::size_t at = 0;
    // The search resumes in the old text, so a value containing its own placeholder cannot loop.
    for (std::size_t hit = out.find(placeholder); hit != std::string::npos; hit = out.find(placeholder, at)) {
      next.append(out, at, hit - at);
      next += value;
      at = hit + placeholder.size();
    }
    next.append(out, at, std::string::npos);
    out = std::move(next);
  }
  return out;
}

}  // namespace flows
