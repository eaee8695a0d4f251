// core/central/listing.h: small readers the catalogue's readers share: a
// folder's entries in a stable order, one line that sums up an MCP server
// entry, a version number read out of a text, Markdown file names and the
// import references of instruction files. They keep no state and
// report no errors: an input that does not fit gives an empty answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/central_parts.h"

namespace central {

// The folder's entries as full paths, sorted by name bytes; entries whose
// names begin with "." are left out unless `include_hidden`. Entries of every
// type are listed; a folder that cannot be listed gives none.
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& folder, bool include_hidden);

// An MCP server in one line: its "url", "serverUrl" or "httpUrl" (the first
// present, when a string), else its "command" and string "args" joined by
// spaces.
std::string mcp_summary(const nlohmann::ordered_json& entry);

struct Semver {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Semver&) const = default;
};
// The first run of digits and "." holding a "." and not starting with one,
// read as major.minor[.patch]; the patch is 0 when missing or unreadable.
// None when there is no such run or major or minor is not a 32-bit number.
std::optional<Semver> parse_version(std::string_view text);
// Whether the installed version of `tool` (as `versions` holds it) is
// `wanted` or newer; false when either is missing or has no version.
bool tool_version_at_least(const std::map<Tool, std::string>& versions, Tool tool, std::string_view wanted);

// Whether `name` names a Markdown file: a plain name other than "..", with a
// "." after its first character, whose text after the last "." is exactly
// "md".
bool is_markdown_name(std::string_view name);

// The import references ("@file") of a Markdown instruction file, in order
// of first appearance, without repeats: words outside fenced blocks that
// begin with "@", without closing ",.);`", holding "/" or "." and no second
// "@". The text after the "@" is the reference.
std::vector<std::string> markdown_imports(std::string_view text);

}  // namespace central
