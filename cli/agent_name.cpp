/*
 * Maps a typed agent name to an AgentSpec by scanning a fixed table of accepted forms, and falls
 * back to a custom command or an error.
 */
#include "cli/agent_name.h"

#include <string>
#include <utility>

#include "cli/case_map.h"

namespace agent_name {

Result<proto::AgentSpec> parse(std::string_view name) {
  using proto::AgentKind;
  static constexpr std::pair<std::string_view, AgentKind> kForms[] = {
      {"claude", AgentKind::Claude},     {"claude-code", AgentKind::Claude},  {"cc", AgentKind::Claude},
      {"codex", AgentKind::Codex},       {"antigravity", AgentKind::Antigravity},
      {"agy", AgentKind::Antigravity},   {"gemini", AgentKind::Antigravity},  {"opencode", AgentKind::OpenCode},
      {"amp", AgentKind::Amp},           {"shell", AgentKind::Shell},         {"sh", AgentKind::Shell},
      {"terminal", AgentKind::Shell},    {"cursor", AgentKind::Cursor},       {"cursor-agent", AgentKind::Cursor},
      {"grok", AgentKind::Grok},         {"grok-build", AgentKind::Grok},     {"muse", AgentKind::Muse},
      {"muse-code", AgentKind::Muse},
  };
  const std::string lower = case_map::lower(name);
  // Table forms must be written in lower case, because the lower-cased input is compared with them
  // exactly.
  for (const auto& [form, kind] : kForms) {
    if (form == lower) return proto::AgentSpec{kind, std::nullopt, {}, std::nullopt};
  }
  constexpr std::string_view kCommand = "cmd:";
  // Tests the name as typed, not the lower-cased copy, so the command keeps its capitals:
  // "cmd:Foo" runs "Foo".
  if (name.starts_with(kCommand)) {
    return proto::AgentSpec{AgentKind::Custom, std::string(name.substr(kCommand.size())), {}, std::nullopt};
  }
  return Error("unknown agent: " + std::string(name));
}

}  // namespace agent_name
