/*
 * Searches the decisions of several projects, masks secrets in the matching lines and merges them
 * into one list ranked by score. Each project's search runs under the cache lock and its masking
 * after it.
 */
#include "cli/daemon/memory/review.h"

#include <algorithm>

#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "core/memory/search.h"
#include "core/times.h"

namespace memory {

std::vector<std::string> recall_for_review(vorod::DaemonState& state, const std::vector<std::filesystem::path>& projects,
                                           std::string_view query, std::size_t limit) {
  struct Kept {
    float score;
    std::string line;
  };
  std::vector<Kept> kept;
  const std::uint64_t now = times::now_ms();
  for (const std::filesystem::path& project : projects) {
    const std::size_t first = kept.size();
    with_entry(project, [&](CacheEntry& entry) {
      // The index is built on first need and stays with the entry until a change resets it.
      if (!entry.index) entry.index = build_index(entry.store.items);
      for (const Hit& hit : search(*entry.index, query, Kind::Decision, {})) {
        // Skips a hit whose position lies outside the current items.
        if (hit.position >= entry.store.items.size()) continue;
        const Memory& item = entry.store.items[hit.position];
        if (item.status.is<Status::Pending>() || item.status.is<Status::Stale>()) continue;
        std::string text = line(item, now, true);
        if (item.status.is<Status::Superseded>()) text += " (superseded)";
        kept.push_back({hit.score, std::move(text)});
      }
    });
    // Starts at this project's first line, so each line is masked with its own project's
    // credentials, outside the cache lock.
    for (std::size_t i = first; i < kept.size(); ++i) kept[i].line = redact(state, project, kept[i].line);
  }
  // Stable, so equal scores keep the order in which the projects were given.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.score > b.score; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(std::move(kept[i].line));
  return out;
}

}  // namespace memory
