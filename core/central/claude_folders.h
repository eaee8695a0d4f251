// core/central/claude_folders.h: the folders of Claude Code that hold one
// Markdown file per definition. Rules, subagents, commands and output styles
// live in folder trees under ~/.claude and each project's .claude;
// memories live under ~/.claude/projects/<project folder name>/memory, with
// an index file MEMORY.md that links to them. Both walks append items and
// watched paths to the running scan and report nothing; a folder link is
// followed, but each real folder is entered once, so a cycle of links ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/central_parts.h"

namespace central {
struct Scan;
}

namespace claude {

// Claude's name for a project's memory folder: the path as text with every
// character that is not an ASCII letter or digit made one "-"
// ("/home/ana/my app.v2" gives "-home-ana-my-app-v2").
std::string project_slug(const std::filesystem::path& project);

// One item per Markdown file below `top` (hidden entries skipped, sub-folders
// read however deep, each watched), keyed by its path relative to `top` with
// "/" between parts. Commands are titled "/" and the name without ".md".
void markdown_folder(central::Scan& scan, const std::filesystem::path& top, central::Kind kind,
                     const central::Scope& scope, bool frontmatter, const central::Reload& reload,
                     const std::vector<central::Reader>& readers);

// The project of a memory folder named `name`: the first known project whose
// slug is the name; else the name with each "-" made "/" when that is an
// absolute folder path without ".." that exists; else the name itself as a
// relative path, which is only a label for the scope, never a place to write.
std::filesystem::path memory_project(std::string_view name, const std::vector<std::filesystem::path>& projects);

// The notes of every ~/.claude/projects/*/memory folder and their index
// MEMORY.md, whose item links to the notes, carries the 200-line budget and
// counts the notes it lists.
void memory_folders(central::Scan& scan, const std::filesystem::path& home,
                    const std::vector<std::filesystem::path>& projects);

}  // namespace claude
