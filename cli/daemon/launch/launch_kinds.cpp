/*
 * Answers what the daemon knows of an agent kind from a constant table indexed by the kind's
 * numeric value, and looks its program up on a search path.
 */
#include "cli/daemon/launch/launch_kinds.h"

#include <array>

#include "core/paths.h"
#include "core/proto/session_parts.h"

namespace launch {
namespace {

using proto::AgentKind;

// In the order of AgentKind.
constexpr std::array<KindRow, 10> kRows{{
    {AgentKind::Claude, "claude", HookStyle::Claude, true},
    {AgentKind::Codex, "codex", HookStyle::Codex, true},
    {AgentKind::Antigravity, "agy", HookStyle::None, false},
    {AgentKind::OpenCode, "opencode", HookStyle::None, false},
    {AgentKind::Amp, "amp", HookStyle::None, false},
    {AgentKind::Shell, "", HookStyle::None, false},
    {AgentKind::Custom, "", HookStyle::None, false},
    {AgentKind::Cursor, "cursor-agent", HookStyle::None, true},
    {AgentKind::Grok, "grok", HookStyle::None, true},
    {AgentKind::Muse, "muse", HookStyle::None, false},
}};

// Holds when row i carries kind i and every declared kind has a row, which lets kind_row index
// without searching.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return kRows.size() == proto::enum_count<AgentKind>;
}
// A kind added, removed or moved in AgentKind without the same change to kRows stops the build
// here.
static_assert(rows_in_kind_order());

}  // namespace

// No range check: `kind` must be a declared AgentKind, so a number read from outside has to be
// validated first.
const KindRow& kind_row(AgentKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view search_path) {
  // paths::find_executable would try the bare name, relative to our own
  // working folder, for an empty list.
  if (search_path.empty()) return std::nullopt;
  return paths::find_executable(name, search_path);
}

}  // namespace launch
