// cli/daemon/central/claude.h: the catalogue's reader of Claude Code's files:
// ~/.claude (instructions, rules, settings, key bindings, hook scripts,
// project memories, subagents, commands, output styles), the administrator's
// folder and every known project's CLAUDE.md files and .claude folder. It
// only reads; every item goes through the builders of items.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/central/items.h"

namespace central {

// The project folders the user worked in, without repeats: Voro's recent
// projects, Claude Code's and Antigravity's lists. Only existing folders
// given as absolute paths without "..", never the home folder itself.
std::vector<std::filesystem::path> known_projects(const Roots& roots);

// The "@path" import references of a Markdown instruction file, in order,
// without repeats; fenced code blocks are passed over.
std::vector<std::string> markdown_imports(std::string_view text);

}  // namespace central

namespace central::claude {

// Claude's folder name for a project under ~/.claude/projects: every
// character but an ASCII letter or digit becomes one "-".
std::string project_slug(std::string_view path);

// Reads every place of Claude Code into the scan.
void scan(reader::Scan& scan, const std::vector<std::filesystem::path>& projects);

}  // namespace central::claude
