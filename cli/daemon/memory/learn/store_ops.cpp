/*
 * Reads and changes a project's stored memory for the learner. Each operation does its work in one
 * with_entry callback and copies what it returns into a local, so no pointer into the store leaves
 * the lock. The known_ functions also tell whether a model call is left for the day, and the
 * matching count_ function records one as a separate step. The search index is built on demand and
 * refers to items by position, so a change to the list of items must drop or rebuild it.
 */
#include "cli/daemon/memory/learn/store_ops.h"

#include <algorithm>
#include <set>

#include "cli/daemon/memory/store.h"
#include "core/memory/merge.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/times.h"

namespace vorod::learn {
namespace {

namespace fs = std::filesystem;
using memory::CacheEntry;
using memory::Memory;

constexpr std::size_t kHitsPerCandidate = 3;
constexpr std::size_t kMaxKnown = 12;
constexpr std::size_t kMaxKnownPreferences = 15;
constexpr std::size_t kMaxEvidence = 8;
// The least similarity, inclusive, at which two texts count as saying the same.
constexpr float kSame = 0.6F;

bool learning(const Memory& item) {
  return item.status.is<memory::Status::Active>() || item.status.is<memory::Status::Pending>();
}

// The pointer leads into the vector: use it only inside the same with_entry callback and before
// items are added or removed.
Memory* find(std::vector<Memory>& items, std::string_view id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const Memory& m) { return m.id == id; });
  return it == items.end() ? nullptr : &*it;
}

// Compares parsed claims, not raw strings. The text is parsed once, each tombstone again on every
// call.
bool forgotten(const memory::Store& store, std::string_view text) {
  const memory::Claim claim = memory::claim(text);
  return std::any_of(store.tombstones.begin(), store.tombstones.end(), [&](const std::string& stone) {
    return memory::same_claim(claim, memory::parse_claim(stone));
  });
}

}  // namespace

// Any other day resets all the counters, an earlier one too, so callers must pass the same
// midnight for the whole day.
void roll_over(memory::Calls& calls, std::uint64_t day) {
  if (calls.day != day) calls = memory::Calls{day, 0, 0, 0};
}

std::uint64_t today(std::uint64_t now) { return times::last_local(0, now); }

std::size_t distinct_count(const Memory& item) {
  if (item.evidence.empty()) return 1;
  std::set<std::pair<std::optional<proto::SessionId>, std::optional<std::uint32_t>>> sources;
  // Sightings from one turn count once: turns 4, 4 and 7 of one session give 2. Entries lacking
  // both session and turn are equal as well and count as one source.
  for (const memory::Evidence& e : item.evidence) sources.emplace(e.session, e.turn);
  return sources.size();
}

KnownForExcerpts known_for_excerpts(const fs::path& project, const std::vector<memory::Candidate>& batch,
                                    std::uint64_t day) {
  KnownForExcerpts out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    if (!entry.index) entry.index = memory::build_index(entry.store.items);
    for (const memory::Candidate& candidate : batch) {
      const std::vector<memory::Hit> hits = memory::search(*entry.index, candidate.text, std::nullopt, {});
      // Only the top three hits are looked at; one that is skipped is not replaced by the fourth.
      for (std::size_t i = 0; i < hits.size() && i < kHitsPerCandidate; ++i) {
        const Memory& item = entry.store.items[hits[i].position];
        // The limit holds for the whole batch, so early candidates can use it up: four with three
        // new items each fill all 12.
        if (!learning(item) || out.known.size() >= kMaxKnown) continue;
        const bool listed = std::any_of(out.known.begin(), out.known.end(),
                                        [&](const memory::Known& k) { return k.id == item.id; });
        if (!listed) out.known.push_back(memory::Known{item.id, item.text});
      }
    }
    roll_over(entry.store.calls, day);
    out.may_extract = entry.store.calls.extract < kExtractionsPerDay;
  });
  return out;
}

void count_extraction(const fs::path& project, std::uint64_t day) {
  memory::count_call(project, day, memory::CallKind::Extract);
}

KnownPreferences known_preferences(const fs::path& project, std::uint64_t day) {
  KnownPreferences out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    for (const Memory& item : entry.store.items) {
      if (out.known.size() >= kMaxKnownPreferences) break;
      if (item.kind == memory::Kind::Preference && learning(item)) out.known.push_back(memory::Known{item.id, item.text});
    }
    roll_over(entry.store.calls, day);
    out.may_condense = entry.store.calls.condense < kCondensationsPerDay;
  });
  return out;
}

void count_condensation(const fs::path& project, std::uint64_t day) {
  memory::count_call(project, day, memory::CallKind::Condense);
}

std::optional<std::pair<std::string, memory::Author>> replaced_item(const fs::path& project, std::string_view id) {
  std::optional<std::pair<std::string, memory::Author>> out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    // The id and author are copied, since the item may change once the lock is released.
    if (const Memory* item = find(entry.store.items, id)) out.emplace(item->id, item->origin.by);
  });
  return out;
}

void supersede(const fs::path& project, std::string_view old_id, std::string_view new_id, std::uint64_t at) {
  memory::with_entry(project, [&](CacheEntry& entry) {
    if (Memory* item = find(entry.store.items, old_id)) {
      item->status = memory::Status::Superseded{std::string(new_id), at};
    }
  });
}

std::optional<std::string> find_similar_preference(const fs::path& project, std::string_view text) {
  std::optional<std::string> out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    for (const Memory& item : entry.store.items) {
      // The first match in store order wins, even if a later item is closer.
      if (item.kind == memory::Kind::Preference && learning(item) && memory::similarity(item.text, text) >= kSame) {
        out = item.id;
        // Leaves only the callback; the result is already in out.
        return;
      }
    }
  });
  return out;
}

std::optional<Memory> add_evidence(const fs::path& project, std::string_view id,
                                   const std::vector<memory::Evidence>& evidence, std::uint32_t count,
                                   const std::vector<std::string>& avoid) {
  std::optional<Memory> out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    Memory* item = find(entry.store.items, id);
    if (!item) return;
    // The new sightings go in front, so the cut drops the stored tail: 3 new and 7 stored make 10,
    // and the last 2 stored ones go.
    std::vector<memory::Evidence> merged = evidence;
    merged.insert(merged.end(), item->evidence.begin(), item->evidence.end());
    if (merged.size() > kMaxEvidence) merged.resize(kMaxEvidence);
    item->evidence = std::move(merged);
    // seen grows by the caller's count and not by the list's length, so it keeps the total when
    // old evidence is cut.
    item->seen += count;
    // Avoid entries already there are never replaced.
    if (item->avoid.empty()) item->avoid = avoid;
    // Tested after the merge, so the new sightings count. Seen 3 against 2 passes, 2 against 2
    // does not, and repeats within one turn are not enough. An item that was already Active gives
    // no result.
    if (item->status.is<memory::Status::Pending>() && item->against < item->seen && distinct_count(*item) >= 2) {
      item->status = memory::Status::Active{};
      out = *item;
    }
  });
  return out;
}

bool matches_forgotten(const fs::path& project, std::string_view text) {
  bool out = false;
  memory::with_entry(project, [&](CacheEntry& entry) { out = forgotten(entry.store, text); });
  return out;
}

std::optional<std::string> add_preference(const fs::path& project, Memory item) {
  std::optional<std::string> out;
  memory::with_entry(project, [&](CacheEntry& entry) {
    // The id is chosen under the same lock as the merge, so no other addition can take it in
    // between.
    item.id = memory::new_id(entry.store.items);
    const memory::Outcome outcome = memory::merge(entry.store, std::move(item));
    // The items changed under the index; the next search builds it again.
    if (!std::holds_alternative<memory::Refused>(outcome) && !std::holds_alternative<memory::Full>(outcome)) {
      entry.index.reset();
    }
    if (const memory::Added* added = std::get_if<memory::Added>(&outcome)) {
      out = added->id;
      entry.dirty = true;
    } else if (std::holds_alternative<memory::Merged>(outcome)) {
      // A merge into an existing item changes the store too, but gives the caller no id.
      entry.dirty = true;
    }
  });
  return out;
}

bool already_known(const fs::path& project, std::string_view text) {
  bool out = false;
  const std::vector<std::string> mine = memory::word_set(text);
  // words_into adds to the list it is given, so the words are sorted and stripped of repeats
  // before each comparison.
  const auto as_set = [](std::vector<std::string>& words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  };
  memory::with_entry(project, [&](CacheEntry& entry) {
    const std::vector<Memory>& items = entry.store.items;
    // Both similarities of an item are at most its share of the text's
    // words found among its search text's words (its text's words are
    // among those), and the index counts those for every item at once:
    // only the items that reach 0.6 that way have their words compared.
    if (!mine.empty() && !items.empty()) {
      // shared is indexed by document number, so the index must have as many documents as there
      // are items.
      if (!entry.index || entry.index->documents.size() != items.size()) entry.index = memory::build_index(items);
      std::vector<std::uint32_t> shared(items.size(), 0);
      for (const std::string& word : mine) {
        const auto term = entry.index->terms.find(word);
        if (term == entry.index->terms.end()) continue;
        // Adds one per word and item, however often the word occurs there.
        for (const auto& [doc, count] : entry.index->postings[term->second]) ++shared[doc];
      }
      const auto all = static_cast<float>(mine.size());
      std::vector<std::string> theirs;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const Memory& item = items[i];
        // For a text of 5 words, an item sharing 3 reaches 0.6 and is compared; one sharing 2
        // stops at 0.4.
        if (static_cast<float>(shared[i]) / all < kSame || !learning(item)) continue;
        // The words of the search text are the words of its parts: the
        // spaces between them only separate words.
        theirs.clear();
        memory::words_into(item.text, theirs);
        as_set(theirs);
        if (memory::set_similarity(mine, theirs) >= kSame) {
          out = true;
          return;
        }
        // The reason and file names join the text's words for a second comparison, made only when
        // the text alone was not close enough.
        if (item.why) memory::words_into(*item.why, theirs);
        for (const std::string& file : item.files) memory::words_into(file, theirs);
        as_set(theirs);
        if (memory::set_similarity(mine, theirs) >= kSame) {
          out = true;
          return;
        }
      }
    }
    // Reached only when no item matched, because the returns above leave the callback with out
    // already true.
    out = forgotten(entry.store, text);
  });
  return out;
}

}  // namespace vorod::learn
