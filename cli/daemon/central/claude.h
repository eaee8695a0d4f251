// cli/daemon/central/claude.h: the catalogue's reader of Claude Code's files:
// ~/.claude (instructions, rules, settings, key bindings, hook scripts,
// project memories, subagents, commands, output styles), the administrator's
// folder and every known project's CLAUDE.md files and .claude folder. It
// only reads; every item goes through the builders of core/central/items.h.
#pragma once

namespace central {
struct Scan;
}

namespace central::claude {

// Reads every place of Claude Code into the scan, the projects of
// `scan.projects` included.
void scan(Scan& scan);

}  // namespace central::claude
