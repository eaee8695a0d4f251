// cli/daemon/ai/local.h: the Mac's on-device model, reached through the
// desktop helper `voro-ai`: whether it can answer (cached for the whole
// process for 600 s, failures included) and one answer from it. Every
// failure ends in "unknown" or in no answer; only the helper's own error
// line is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/ai/endpoint.h"
#include "core/result.h"

namespace ai {

// How the helper is run: ai::run_helper, or a stand-in in tests.
using HelperRun = std::function<Result<std::string>(const std::vector<std::string>& args, const std::string& input,
                                                    std::chrono::milliseconds limit)>;

inline constexpr std::chrono::seconds kStatusTtl{600};
inline constexpr std::chrono::seconds kStatusLimit{5};

// The helper's model status; "unknown" when it cannot be read. "available"
// means the model can answer.
std::string helper_status();

// The one JSON line of "local answer": system, prompt, max_tokens, feature.
nlohmann::ordered_json local_request(Feature feature, std::string_view system, std::string_view user,
                                     std::uint32_t max_tokens);

// The helper's answer lines: the first "llm" record's trimmed text, or the
// first "error" record (whole), whichever comes first; nothing without either.
std::variant<std::monostate, std::string, nlohmann::ordered_json> read_local_answer(std::string_view output);

// One answer of the on-device model; none when there is none to have.
std::optional<std::string> local_answer(Feature feature, std::string_view system, std::string_view user,
                                        std::uint32_t max_tokens, std::chrono::milliseconds limit);

// Replaces the way the helper is run (none: the real helper) and forgets the
// cached status. For tests.
void use_helper(HelperRun run);

}  // namespace ai
