/*
 * Gives each agent kind its label, brand key and colour, and spells a colour as hexadecimal text.
 * The label comes from proto::label, so only the brand and colour are kept here.
 */
#include "core/agents/catalogue.h"

#include "core/proto/session_parts.h"

namespace agents {

Entry entry(proto::AgentKind kind) {
  using proto::AgentKind;
  const std::string_view label = proto::label(kind);
  switch (kind) {
    case AgentKind::Claude: return {label, "claude", {0xD9, 0x77, 0x57}};
    case AgentKind::Codex: return {label, "codex", {0x9C, 0xA3, 0xF6}};
    case AgentKind::Antigravity: return {label, "antigravity", {0x5B, 0x9C, 0xF6}};
    case AgentKind::OpenCode: return {label, "opencode", {0xF2, 0xC1, 0x4E}};
    case AgentKind::Amp: return {label, "amp", {0xF3, 0x6E, 0x5B}};
    case AgentKind::Shell: return {label, std::nullopt, {0x5C, 0x5B, 0x66}};
    case AgentKind::Custom: return {label, std::nullopt, {0x6F, 0xC2, 0xA8}};
    case AgentKind::Cursor: return {label, "cursor", {0xF5, 0x4E, 0x00}};
    case AgentKind::Grok: return {label, "grok", {0x9A, 0x9D, 0xA8}};
    case AgentKind::Muse: return {label, "muse", {0x00, 0x64, 0xE0}};
  }
  // Reached by a value that no case lists; it gets the colour of Shell and no brand.
  return {label, std::nullopt, {0x5C, 0x5B, 0x66}};
}

std::string color_hex(const std::array<std::uint8_t, 3>& color) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (std::uint8_t byte : color) {
    // High half first, so each byte gives exactly two digits: 0xD9 gives 13 and 9, "d9", and 0x00
    // gives "00".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

}  // namespace agents
