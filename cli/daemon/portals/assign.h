// cli/daemon/portals/assign.h: the portal environment given to what the
// daemon starts in a folder (agent sessions, debug adapters, dev servers).
#pragma once

#include <filesystem>

#include "cli/daemon/debug/portals.h"

namespace portals {

// The folder's portal opened (made when new) and its environment; empty
// when no block of ports is free.
Pairs assign_for(const std::filesystem::path& folder);

// Makes assign_for the provider every start asks. Once, at daemon start.
void start_assigning();

}  // namespace portals
