#include "cli/daemon/memory/learn/confirm.h"

#include <algorithm>

#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/learn/cards.h"
#include "cli/daemon/memory/store.h"
#include "core/times.h"

namespace vorod::learn {

void ask_confirmation(DaemonState& state, const std::filesystem::path& project, std::string_view id,
                      const memory::Memory& item) {
  memory::add_card(state, confirmation_card(project, id, item, times::now_ms()));
}

ProjectItems project_items(const std::filesystem::path& project) {
  ProjectItems out;
  memory::with_entry(project, [&](memory::CacheEntry& entry) {
    out.items = entry.store.items;
    out.active = static_cast<std::size_t>(std::count_if(out.items.begin(), out.items.end(), [](const memory::Memory& m) {
      return m.status.is<memory::Status::Active>();
    }));
  });
  return out;
}

}  // namespace vorod::learn
