// cli/daemon/launch/launch_kinds.h: what voro knows of each agent kind before it
// starts one: the program it runs, how the session learns the agent's state,
// and whether an earlier conversation of the agent can be continued. Shared by
// the launch, the session runtime and the list of installed agents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace proto {
enum class AgentKind : std::uint8_t;  // core/proto/session_parts.h
}

namespace launch {

// Where a session's status comes from: Claude-style hook events, Codex's
// notify command, or the terminal screen alone.
enum class HookStyle { Claude, Codex, None };

struct KindRow {
  proto::AgentKind kind;
  // The program looked up on the search path; empty for Shell and Custom,
  // which run the login shell.
  std::string_view program;
  HookStyle hooks;
  bool resumable;
};

// The row of `kind`. Labels are proto::label's.
const KindRow& kind_row(proto::AgentKind kind);

// The executable `name` along the ":"-separated `search_path`; none when it is
// not there. An empty search path finds nothing, not even a file of that name
// in the working folder.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view search_path);

}  // namespace launch
