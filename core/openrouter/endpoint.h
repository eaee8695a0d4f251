// core/openrouter/endpoint.h: where OpenRouter is. Agent sessions and the
// quick model both reach this one host; each adds its own path ("/api" for
// Claude Code, "/api/v1" for Codex and chat completions).
#pragma once

#include <string_view>

namespace openrouter {

// The OpenRouter host, without a trailing slash. Built in: neither the
// settings nor the environment of an agent session change it.
inline constexpr std::string_view kBaseUrl = "https://openrouter.ai";

}  // namespace openrouter
