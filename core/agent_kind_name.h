// core/agent_kind_name.h: the agent CLI names that project files use
// ("claude", "codex", ...) read into an agent kind. The command line's own
// reader (cli/agent_name.h) takes more spellings and custom commands.
#pragma once

#include <optional>
#include <string_view>

#include "core/proto/session_parts.h"

namespace proto {

// The AI agent kind `name` names, written exactly: "claude", "codex",
// "antigravity", "opencode", "amp", "cursor", "grok" or "muse". Anything
// else (a capital, "gemini", "shell") gives none.
std::optional<AgentKind> agent_kind_from_name(std::string_view name);

}  // namespace proto
