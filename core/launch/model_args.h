// core/launch/model_args.h: the command-line flags that choose a model and a
// reasoning effort for an agent CLI. The values come from someone other than
// the user at the keyboard (an agent starting another agent, the phone, the
// orchestrator's settings), so each is checked and a doubtful one is left
// out rather than passed to the CLI, where it could read as a flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proto {
enum class AgentKind : std::uint8_t;  // core/proto/session_parts.h
}

namespace launch {

// Whether a model or effort value may reach a command line: 1 to 80 bytes of
// well-formed UTF-8, not starting with "-", no control character (below
// U+0020 or U+007F to U+009F). Spaces and other printable text are fine.
bool acceptable_value(std::string_view value);

// Claude Code and Antigravity: "--model" <model>, "--effort" <effort>; Codex:
// "-m" <model>, "-c" "model_reasoning_effort=<effort>"; other kinds nothing.
// The model's flags come first; a value that is not acceptable_value() is
// dropped alone, the other still given. Never fails.
std::vector<std::string> model_args(proto::AgentKind kind, const std::optional<std::string>& model,
                                    const std::optional<std::string>& effort);

}  // namespace launch
