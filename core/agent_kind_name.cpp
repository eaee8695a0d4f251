/*
 * Finds an agent kind by comparing the name with each row of a fixed table, without folding case.
 */
#include "core/agent_kind_name.h"

#include <array>
#include <utility>

namespace proto {

std::optional<AgentKind> agent_kind_from_name(std::string_view name) {
  // The size must equal the number of rows: a larger one would add rows with an empty name.
  static constexpr std::array<std::pair<std::string_view, AgentKind>, 8> kNames{{
      {"claude", AgentKind::Claude},
      {"codex", AgentKind::Codex},
      {"antigravity", AgentKind::Antigravity},
      {"opencode", AgentKind::OpenCode},
      {"amp", AgentKind::Amp},
      {"cursor", AgentKind::Cursor},
      {"grok", AgentKind::Grok},
      {"muse", AgentKind::Muse},
  }};
  for (const auto& [n, kind] : kNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

}  // namespace proto
