#include "cli/daemon/portals/assign.h"

#include <optional>

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/proxy.h"

namespace portals {

Pairs assign_for(const std::filesystem::path& folder) {
  const std::optional<Entry> entry = open(folder);
  if (!entry) return {};
  // Started outside the portal table's lock: the proxy records its port
  // in that table.
  return environment(entry->second, proxy::start());
}

void start_assigning() { register_provider(assign_for); }

}  // namespace portals
