// core/agents/catalogue.h: what people see of each agent CLI beside its
// label: its brand key (the lower-case name its logo tile is found under; the
// plain shell and a custom command have none) and its brand colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proto {
enum class AgentKind : std::uint8_t;  // core/proto/session_parts.h
}

namespace agents {

struct Entry {
  std::string_view label;                // proto::label(kind): "Claude Code", "Terminal", ...
  std::optional<std::string_view> brand;  // "claude", "codex", ...; none for Shell and Custom
  std::array<std::uint8_t, 3> color{};   // red, green, blue
};

// The catalogue entry of `kind`.
Entry entry(proto::AgentKind kind);

// "#" and six lower-case hexadecimal digits: "#d97757".
std::string color_hex(const std::array<std::uint8_t, 3>& color);

}  // namespace agents
