/*
 * Builds the text of one recall: it searches the index, puts the leading hits' lines under a
 * header until a limit is met, then masks secrets and marks bullets.
 */
#include "bench/warm_recall.h"

#include <optional>

#include "core/memory/guards.h"
#include "core/memory/notes.h"
#include "core/memory/search.h"
#include "core/vault/index.h"

namespace warm_recall {

std::string recall(const memory::SearchIndex& index, const std::vector<memory::Memory>& items,
                   const std::string& query) {
  const std::vector<memory::Hit> hits = memory::search(index, query, std::nullopt, {});
  const float best = hits.empty() ? 0.0F : hits.front().score;
  std::string text(memory::kNotesHeader);
  int lines = 0;
  for (const memory::Hit& hit : hits) {
    // Stopping at the first weak hit relies on hits being sorted best first. A best score of 4.0
    // puts the cut at 2.0; a best of 2.0 leaves it at the fixed 1.5.
    if (hit.score < 1.5F || hit.score < best / 2.0F || lines == 5) break;
    // The position is used unchecked, so items must be the list the index was built from.
    const std::string line = memory::line(items[hit.position], 1'760'000'000'000ULL, true);
    if (text.size() + line.size() + 1 >= 1200) break;
    text += "\n" + line;
    ++lines;
  }
  return memory::mark_bullets(vault::mask_known_secrets(text));
}

}  // namespace warm_recall
