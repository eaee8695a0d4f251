// core/shipyard/catalogue.h: what the Shipyard knows of each agent CLI it
// looks after: its command, its npm package, how it is installed and
// updated, the launcher that pins Voro's agents to one copy, and the three
// capability lines the user sees. Pure functions: nothing here touches the
// disk or the network.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/installer.h"
#include "core/proto/session_parts.h"

namespace shipyard {

// The eight looked-after CLIs, in the order every list of them follows.
inline constexpr std::array<proto::AgentKind, 8> kLookedAfter{
    proto::AgentKind::Claude, proto::AgentKind::Codex,  proto::AgentKind::Antigravity, proto::AgentKind::OpenCode,
    proto::AgentKind::Amp,    proto::AgentKind::Cursor, proto::AgentKind::Grok,        proto::AgentKind::Muse};

// Every kind but the plain terminal and a custom command.
bool looked_after(proto::AgentKind kind);
// "claude", "codex", "agy", ...; empty for Shell and Custom.
std::string_view command_name(proto::AgentKind kind);
// The npm package the CLI comes from, when it has one.
std::optional<std::string_view> npm_package(proto::AgentKind kind);
// The shell command that installs the CLI afresh; empty for Shell and Custom.
std::string install_command(proto::AgentKind kind);
// The command that brings the copy at `path`, installed through `source`, to
// the newest version; empty for Shell and Custom.
std::string update_command(proto::AgentKind kind, Source source, const std::filesystem::path& path);
// How the executable at `real_path` (links resolved) was installed.
Source source_of(const std::filesystem::path& real_path);
// The three lines of the launcher that runs `exec` (of `version`) for Voro's agents.
std::string pinned_script(proto::AgentKind kind, const std::filesystem::path& exec, std::string_view version);

// `text` between single quotes, each quote inside written '\''.
std::string shell_quote(std::string_view text);

// What the CLI itself can do, whatever its version.
bool exact_notifications(proto::AgentKind kind);  // Claude's hook events, Codex's turn-end notifications
bool resumes_conversations(proto::AgentKind kind);
bool shows_conversation(proto::AgentKind kind);

// One line of what an agent CLI can do: 0 works, 1 limited by the CLI,
// 2 broken by a regression of the installed version.
struct CapabilityLine {
  std::string title;
  std::string detail;
  std::uint8_t level = 0;
  friend bool operator==(const CapabilityLine&, const CapabilityLine&) = default;
};
// Notifications, resuming and conversation, in this order, translated.
std::array<CapabilityLine, 3> capabilities(proto::AgentKind kind, const std::optional<Regression>& regression);

}  // namespace shipyard
