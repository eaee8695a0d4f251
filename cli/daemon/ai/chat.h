// cli/daemon/ai/chat.h: one chat/completions call of the quick model: always
// the same small open-weight model, the answer's text read out, one wording
// for each way an answer can fail, and one retry of a passing failure while
// time remains. Runs on the caller's thread; no shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/ai/endpoint.h"

namespace ai {

inline constexpr std::string_view kModel = "openai/gpt-oss-120b";
// No call, with its retry, runs longer than this.
inline constexpr std::chrono::milliseconds kCallCap{25'000};

// The request body: model, messages (the system message only when the system
// text is not empty), max_completion_tokens, provider, reasoning, in order.
nlohmann::ordered_json chat_body(std::string_view system, std::string_view user, std::uint32_t max_tokens);

// Both attempts and the wait between them stay within min(limit, 25 s).
Outcome<std::string> chat_completion(const Endpoint& endpoint, Feature feature, std::string_view system,
                                     std::string_view user, std::uint32_t max_tokens, std::chrono::milliseconds limit);

// One attempt.
Outcome<std::string> post_chat(const Endpoint& endpoint, const nlohmann::ordered_json& body, Feature feature,
                               std::chrono::milliseconds limit);

// An error object in OpenRouter's form.
CallError provider_error(const nlohmann::ordered_json& error, std::uint16_t default_status);

// The user's text of an OpenRouter failure.
std::string openrouter_error_text(std::uint16_t status, const std::optional<std::string>& message,
                                  const std::optional<std::string>& provider);

// The text of the cloud's error `code`; the cloud's message when no text of
// ours is known for it (possibly empty).
std::string cloud_error_text(std::string_view code, std::string_view message);

}  // namespace ai
