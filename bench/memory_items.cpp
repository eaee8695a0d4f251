/*
 * Makes up memories from the caller's random generator and renders a search over them as one
 * recall text. item fills its sentences through word, so the generator picks the words while n
 * fixes the id, kind and time. recall uses a hit's position as an index into items, so the search
 * index must have been built from that same vector in the same order.
 */
#include "bench/memory_items.h"

#include <optional>

#include "core/memory/guards.h"
#include "core/memory/notes.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/proto/memory.h"
#include "core/vault/index.h"

namespace memory_items {
namespace {

const std::vector<std::string> kWords = {
    "deploy",  "script", "database", "migration", "failing",  "test",   "login",  "token",   "retry",
    "timeout", "schema", "index",    "merge",     "branch",   "parser", "stream", "cache",   "redis",
    "queue",   "worker", "bundle",   "esbuild",   "postgres", "port",   "proxy",  "gateway", "router",
    "session", "cookie", "header",   "upload",    "bucket",   "export", "import", "lint",    "format"};

}  // namespace

std::string word(std::mt19937& random) {
  return kWords[std::uniform_int_distribution<std::size_t>(0, kWords.size() - 1)(random)];
}

memory::Memory item(std::mt19937& random, int n) {
  memory::Memory m;
  m.id = memory::make_id(static_cast<std::uint32_t>(n));
  m.kind = n % 3 == 0 ? memory::Kind::Decision : memory::Kind::Fact;
  m.text = "The " + word(random) + " " + word(random) + " of module" + std::to_string(n) + " needs the " +
           word(random) + " " + word(random);
  m.why = "because the " + word(random) + " " + word(random) + " broke in release " + std::to_string(n % 97);
  m.files = {"src/" + word(random) + "/" + word(random) + std::to_string(n) + ".ts"};
  m.origin.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  // In milliseconds: item 500 is dated 8 h 20 min after item 0.
  m.origin.at = 1'700'000'000'000ULL + static_cast<std::uint64_t>(n) * 60'000;
  m.seen = 1;
  return m;
}

std::string recall(const memory::SearchIndex& index, const std::vector<memory::Memory>& items,
                   const std::string& query) {
  const std::vector<memory::Hit> hits = memory::search(index, query, std::nullopt, {});
  const float best = hits.empty() ? 0.0F : hits.front().score;
  std::string text(memory::kNotesHeader);
  int lines = 0;
  for (const memory::Hit& hit : hits) {
    // Stopping here, not skipping, relies on the best hit coming first. A best score of 4 sets the
    // cutoff at 2; a best of 2 leaves it at 1.5.
    if (hit.score < 1.5F || hit.score < best / 2.0F || lines == 5) break;
    const std::string line = memory::line(items[hit.position], 1'760'000'000'000ULL, true);
    // The 1 counts the joining newline. Sizes are taken before masking and marking.
    if (text.size() + line.size() + 1 >= 1200) break;
    text += "\n" + line;
    ++lines;
  }
  return memory::mark_bullets(vault::mask_known_secrets(text));
}

}  // namespace memory_items
