// cli/daemon/central/claude.h: the catalogue's reader of Claude Code's files:
// ~/.claude (instructions, rules, settings and the keys inside them, key
// bindings, hooks, project memories, skills, subagents, commands, output
// styles, plugins and marketplaces), the MCP servers of ~/.claude.json, the
// administrator's folder and every known project's CLAUDE.md files, .claude
// folder and .mcp.json. It only reads; every item goes through the builders
// of core/central/items.h. The hook lists and the owner rule are shared with
// the Codex and Antigravity readers.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/central_parts.h"

namespace central {
struct Scan;
}

namespace central::claude {

struct ClaudeJson;

// Reads every place of Claude Code into the scan, the projects of
// `scan.projects` included; `digest` is ~/.claude.json read once.
void scan(Scan& scan, const ClaudeJson& digest);

// Whose a hook or status-line command is: Vavu's when it holds "/.vavu/" or
// "VAVU_"; Voro's when it holds " hook claude" or " hook codex" and "voro";
// else the user's.
Owner hook_owner(std::string_view command);
// Why a derived item is read-only: the user's (or the CLI's) is edited in
// its source item when there is one; anyone else's belongs to them.
Why read_only_reason(const Owner& owner, const std::optional<ItemId>& source);
// The low 32 bits of the command's FNV-1a, as 8 lower-case hex digits.
std::string hook_hash(std::string_view command);
// One Hook item per hook entry of a hooks object (event → groups → hooks)
// of `file`, in file order; a repeated event, matcher and command keeps its
// first entry.
void hook_items(Scan& scan, Tool tool, const std::filesystem::path& file, const Scope& scope,
                const nlohmann::ordered_json& hooks, const std::optional<ItemId>& source);
// `value` (any JSON) as the two-space indented text of {key: value}.
std::string entry_text(std::string_view key, const nlohmann::ordered_json& value);

}  // namespace central::claude
