// cli/daemon/debug/portals.h: the environment entries of a folder's portal
// (its block of ports and preview address) that a debugged program gets. The
// developer services register the provider; until one is registered a folder
// gets none.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace portals {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Provider = std::function<Pairs(const std::filesystem::path& folder)>;

// Set once at start-up, before any start reads it.
void register_provider(Provider provider);
Pairs assign(const std::filesystem::path& folder);

}  // namespace portals
