// core/central/ops.h: small operations the catalogue keeps for other parts
// of the system: copying a file tree into the private history, telling
// whether a file differs from its saved copy there, reading one line of the
// history's log, and the change that creates a skill. They keep no state and
// run on the catalogue's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/central.h"
#include "core/result.h"

namespace central {

// Copies `src` to `dst`: a folder entry by entry (an empty folder leaves
// nothing), a symbolic link as a link with the same stored target (never
// followed), anything else as its bytes and permission bits. A missing `src`
// copies nothing and succeeds. An existing file or link at `dst` is replaced;
// nothing is ever written through a link. Missing folders above `dst` are
// made; those below `within`, when given, that are in the way as a file or a
// link are replaced by folders, so a later copy never lands outside it.
// Fails with the first input/output error, leaving what was copied.
Status copy_tree(const std::filesystem::path& src, const std::filesystem::path& dst,
                 const std::optional<std::filesystem::path>& within = std::nullopt);

// Where the history folder keeps its copy of `path`: files/ and the path
// without its leading "/".
std::filesystem::path saved_copy_path(const std::filesystem::path& history, const std::filesystem::path& path);

// Whether `path` differs from its saved copy in `history`: both missing is
// unchanged, one missing is changed, else the bytes decide. A link is
// compared as a link: by its stored target against a saved link's target.
bool changed_since_saved(const std::filesystem::path& history, const std::filesystem::path& path);

// One line of the history's log, "<commit>\t<seconds>[\t<subject>]", as a
// Version (`at` in milliseconds); none when there is no second part or it is
// not an unsigned 64-bit decimal (a "+" may lead).
std::optional<Version> parse_version_line(std::string_view line);

// The change that creates the skill `name` with `text` for `tool`, in
// `project` or for the user.
Change create_skill_change(Tool tool, std::string_view name, const std::optional<std::filesystem::path>& project,
                           std::string_view text);

}  // namespace central
