// cli/daemon/memory/learn/confirm.h: what the learner hands the rest of the
// daemon: a card that asks the user to confirm a memory it noted, and a
// project's items as they stand.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::learn {

// Raises the Learned card of the Pending memory `id` of the project.
void ask_confirmation(DaemonState& state, const std::filesystem::path& project, std::string_view id,
                      const memory::Memory& item);

// A copy of the project's items and how many of them are Active, taken
// under the memory cache lock.
struct ProjectItems {
  std::vector<memory::Memory> items;
  std::size_t active = 0;
};
ProjectItems project_items(const std::filesystem::path& project);

}  // namespace vorod::learn
