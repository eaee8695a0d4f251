// core/central/projects.h: the project folders the catalogue reads. The
// catalogue never searches the disk for projects; it takes the folders the
// user worked in as Voro's settings and the agent CLIs recorded them. Those
// files can be written by any program, so only absolute paths without ".."
// count, kept in their lexically normal form, and only when they name an
// existing folder other than the home folder. Reads files; never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central {

struct Roots;

// The known project folders, without repeats, in the order of their first
// mention in: Voro's settings.json "recent_projects", ~/.claude.json's
// "projects" names, ~/.codex/config.toml's [projects] keys, then
// Antigravity's settings.json "trustedWorkspaces".
std::vector<std::filesystem::path> known_projects(const Roots& roots);
// The same with the "projects" names of ~/.claude.json given, for a scan
// that has parsed that file already.
std::vector<std::filesystem::path> known_projects(const Roots& roots, const std::vector<std::string>& claude_projects);
// Appends `candidate` to `list` when it is an absolute path without ".."
// naming an existing folder (links followed) that is neither `home` nor a
// folder the list holds already; it is appended in lexically normal form.
void add_project(const std::filesystem::path& home, std::vector<std::filesystem::path>& list,
                 std::string_view candidate);
// `candidate` in lexically normal form without a trailing "/" when it is
// absolute and has no ".." part; none otherwise.
std::optional<std::filesystem::path> trusted_folder_path(std::string_view candidate);
// The keys of the root table's table (or inline table) `member` in document
// order; none when the text is not TOML or the member is missing or not a
// table.
std::optional<std::vector<std::string>> toml_table_keys(std::string_view text, std::string_view member);

}  // namespace central
