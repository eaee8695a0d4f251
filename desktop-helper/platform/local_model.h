// desktop-helper/platform/local_model.h: the system's on-device language
// model, where the platform has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace local_model {

// "available", "no-language", "old-macos", "not-eligible", "ai-off",
// "not-ready" or "unknown".
std::string status();

struct GenerationError {
  enum class Kind { ContextWindow, Guardrail, Language, Other };
  Kind kind = Kind::Other;
  std::string description;  // the system's text, for Other
};

// One answer to `prompt` in a fresh session with `system` as instructions.
std::variant<std::string, GenerationError> respond(const std::string& system, const std::string& prompt,
                                                   std::int64_t max_tokens, double temperature);

}  // namespace local_model
