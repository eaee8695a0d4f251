// core/portals/dev_lines.h: what the developer services read of a project
// folder: whether a package has a "dev" script, and the lines of its process
// list ("web: npm run dev"). Pure readers: every problem is an answer of
// none or false, never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace portals {

// (name, command) of one process line: the name before the first ":" of
// ASCII letters, digits, "-" and "_", the command after it, both trimmed and
// not empty; none otherwise.
std::optional<std::pair<std::string, std::string>> parse_process_line(std::string_view line);

// Whether the package.json of `folder` has a script named exactly "dev".
bool has_dev_script(const std::filesystem::path& folder);

}  // namespace portals
