// The one source of the memory feature that builds a server message: the
// project's items as the main app shows them.
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "core/proto/server_msg.h"

namespace memory {

void publish(vorod::DaemonState& state, const std::filesystem::path& project) {
  std::vector<Memory> items;
  with_entry(project, [&](CacheEntry& entry) {
    entry.index.reset();
    entry.dirty = true;
    // A failed save keeps the mark, so the sweep tries again.
    save_entry(entry);
    items = entry.store.items;
  });
  vorod::broadcast_to_kind0(state, proto::ServerMsg::Memories{project, std::move(items)});
}

}  // namespace memory
