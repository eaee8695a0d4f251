// cli/agent_name.h: the agent names people type (`--agent`, `--review-with`)
// read into the AgentSpec a CreateRequest carries. One name at a time: a
// caller that takes a list splits it at commas and trims the pieces first.
#pragma once

#include <string_view>

#include "core/proto/create_request.h"
#include "core/result.h"

namespace agent_name {

// The AgentSpec `name` stands for, matched whole after full Unicode lower-casing:
// "claude" / "claude-code" / "cc", "codex", "antigravity" / "agy" /
// "gemini", "opencode", "amp", "shell" / "sh" / "terminal", "cursor" /
// "cursor-agent", "grok" / "grok-build", "muse" / "muse-code"; or, with
// the case-sensitive prefix "cmd:", a Custom agent running the rest as its
// command (possibly empty). Nothing is trimmed. `args` stays empty and
// `openrouter_model` absent. Anything else fails with "unknown agent: <name>".
Result<proto::AgentSpec> parse(std::string_view name);

}  // namespace agent_name
