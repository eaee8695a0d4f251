// cli/daemon/store/skills.h: installing a Store skill: its file fetched from
// the address the catalogue pins, refused unless its SHA-256 is the pinned
// one, written by the configuration center for the agents (the shared
// Agents folder, then Claude's) and recorded in market/installed.json.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/market/catalogue.h"
#include "core/market/files.h"
#include "core/result.h"

namespace market {

// Installs the catalogue skill `item` (for `project`, or for the user).
Status install_skill(const Curated& item, const std::optional<std::filesystem::path>& project);

// Has the configuration center create the skill for Agents and for Claude;
// the paths it wrote.
Result<std::vector<std::filesystem::path>> write_skill(const std::string& name,
                                                       const std::optional<std::filesystem::path>& project,
                                                       const std::string& text);

// Has the configuration center remove the files of the installed skill `id`
// (its Store item id), then takes it off installed.json; the list stays as
// it was when the removal fails or the Central gives no answer within `wait`.
Status remove_skill(const std::string& id, std::chrono::milliseconds wait = std::chrono::seconds(60));

}  // namespace market
