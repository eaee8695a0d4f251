/*
 * Keeps one provider function for the whole process and asks it for a folder's pairs on request.
 */
#include "cli/daemon/debug/portals.h"

namespace portals {
namespace {

Provider& provider() {
  static Provider p;
  return p;
}

}  // namespace

void register_provider(Provider p) { provider() = std::move(p); }

Pairs assign(const std::filesystem::path& folder) { return provider() ? provider()(folder) : Pairs{}; }

}  // namespace portals
