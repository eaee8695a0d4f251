// core/memory/search.h: ranked keyword search over one project's items, and
// the one-line form in which an item reaches an agent. The index is built
// once per store version (the cache keeps it) and serves every search; the
// score is BM25 over memory's words with N = items + 16, plus 1.5 for an item
// about one of the caller's paths. Deterministic, pure, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/proto/memory.h"

namespace memory {

struct SearchIndex {
  struct Document {
    float length = 0.0F;
    Kind kind = Kind::Fact;
    std::vector<std::string> files;
  };
  std::vector<Document> documents;
  // Each word's number, and by number the documents holding the word and
  // how often, in index order.
  std::unordered_map<std::string, std::uint32_t> terms;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> postings;
  float average = 1.0F;
};

// Text, reason and files of an item, one space apart.
std::string search_text(const Memory& item);

SearchIndex build_index(const std::vector<Memory>& items);

struct Hit {
  std::size_t position = 0;
  float score = 0.0F;
};
// The items scoring above 0 for `query`, best first, equal scores in store
// order; with `kind` only items of that kind. `paths` are the project paths
// the caller works on.
std::vector<Hit> search(const SearchIndex& index, std::string_view query, std::optional<Kind> kind,
                        const std::vector<std::string>& paths);

// "• text — because why · kind · author, unconfirmed, Mar 3": one item as
// agents read it; the reason only when `with_reason`.
std::string line(const Memory& item, std::uint64_t now, bool with_reason);

}  // namespace memory
