// cli/daemon/central/agy.h: the catalogue's reader of Antigravity's files
// under ~/.gemini (the agy CLI's antigravity-cli folder, config/ and
// GEMINI.md) and every known project's GEMINI.md. Inside mcp_config.json,
// hooks.json and the CLI's settings.json each server, hook entry, the model,
// the permissions and the status line become items of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/central_parts.h"

namespace central {
struct Scan;
}

namespace central::agy {

// Reads every place of Antigravity into the scan; nothing at all without a
// ~/.gemini folder.
void scan(Scan& scan);

// One item for a section of a JSON file: `document` ({name: value}) is its
// text, `segments` its place; the user's sections are edited in `parent`.
void section_item(Scan& scan, Kind kind, const std::filesystem::path& file, std::vector<std::string> segments,
                  const std::string& name, std::string title, std::string summary,
                  const nlohmann::ordered_json& document, const Owner& owner, const std::optional<ItemId>& parent,
                  State state);

}  // namespace central::agy
