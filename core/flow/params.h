// core/flow/params.h: the values a replay gives a flow's parameters, and
// their placeholders ("{{name}}") filled into a step's texts. A secret
// parameter the agent did not give has no value: the text that needs it
// asks for the user instead.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/flow/file.h"
#include "core/result.h"

namespace flows {

using Resolved = std::map<std::string, std::optional<std::string>>;

// Each parameter's given value, else its example, else none for a secret
// one. Fails on a given name the flow lacks, or a missing plain value.
Result<Resolved> resolve_params(const flow::Flow& flow, const std::map<std::string, std::string>& given);

struct Filled {
  std::string text;
  std::optional<std::string> needs_user;  // the secret parameter without a value
};

// Placeholders of resolved names replaced, others left as written; stops at
// the first one whose parameter has no value.
Filled fill_params(std::string_view text, const Resolved& params);

}  // namespace flows
