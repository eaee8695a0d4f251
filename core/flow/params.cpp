/*
 * Settles a value for each parameter of a flow, then splices those values into step texts. The map
 * passed between the two stages carries the distinction that matters: an entry without a value is
 * a secret still to be asked for, while an absent entry is no parameter at all. Inserted values
 * are not scanned again, so braces inside a value stay literal.
 */
#include "core/flow/params.h"

namespace flows {
namespace {

std::string trimmed_name(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

Result<Resolved> resolve_params(const flow::Flow& flow, const std::map<std::string, std::string>& given) {
  Resolved out;
  if (flow.params.empty()) {
    if (!given.empty()) return Error("this flow has no parameters, and " + given.begin()->first + " was given");
    return out;
  }
  std::string names;
  for (const flow::Param& p : flow.params) names += (names.empty() ? "" : ", ") + p.name;
  // Unknown names are rejected before values are settled, so a misspelt name is reported as such,
  // not as a missing parameter.
  for (const auto& [name, value] : given) {
    bool known = false;
    for (const flow::Param& p : flow.params) known = known || p.name == name;
    if (!known) return Error("the flow has no parameter " + name + "; its parameters: " + names);
  }
  for (const flow::Param& p : flow.params) {
    if (auto it = given.find(p.name); it != given.end()) {
      out[p.name] = it->second;
    } else if (p.example) {
      out[p.name] = *p.example;
    } else if (p.secret) {
      out[p.name] = std::nullopt;
    } else {
      return Error("parameter " + p.name + " is missing (field \u201c" + p.field + "\u201d)");
    }
  }
  return out;
}

Filled fill_params(std::string_view text, const Resolved& params) {
  Filled out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.text.append(text, at, open - at);
    // Blanks inside the braces are ignored: in "a {{ x }} b" open is 2 and close is 7, the name is
    // "x", and scanning resumes at 9.
    const std::string name = trimmed_name(text.substr(open + 2, close - open - 2));
    auto it = params.find(name);
    if (it == params.end()) {
      out.text.append(text, open, close + 2 - open);
    } else if (!it->second) {
      out.needs_user = name;
      // The rest is kept unfilled, this placeholder included.
      out.text.append(text, open, std::string_view::npos);
      return out;
    } else {
      out.text += *it->second;
    }
    at = close + 2;
  }
  out.text.append(text, std::min(at, text.size()), std::string_view::npos);
  return out;
}

}  // namespace flows
