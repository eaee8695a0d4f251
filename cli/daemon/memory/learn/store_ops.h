// cli/daemon/memory/learn/store_ops.h: how the learner reads and changes a
// project's memory store. Each operation is one step under the memory cache
// lock (loading the store first when it is not cached) and writes no file:
// after a change the caller publishes the project's memory; the counting
// operations only mark the store changed for the next sweep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory/answers.h"
#include "core/proto/memory.h"
#include "core/proto/memory_queue.h"
#include "core/proto/memory_store.h"

namespace vorod::learn {

// Daily limits of the learner's model calls per project.
inline constexpr std::uint32_t kExtractionsPerDay = 20;
inline constexpr std::uint32_t kCondensationsPerDay = 4;

// Starts a new day of counters when `day` (the local midnight that starts
// it) is not the counted one.
void roll_over(memory::Calls& calls, std::uint64_t day);

// The local midnight that starts the day of `now` (ms).
std::uint64_t today(std::uint64_t now);

// The number of distinct (session, turn) sources of an item: 1 (its origin)
// without evidence.
std::size_t distinct_count(const memory::Memory& item);

// The items already known for a batch (the first three search hits of each
// candidate that are Active or Pending, 12 at most, no id twice) and whether
// another extraction call is allowed today.
struct KnownForExcerpts {
  std::vector<memory::Known> known;
  bool may_extract = false;
};
KnownForExcerpts known_for_excerpts(const std::filesystem::path& project, const std::vector<memory::Candidate>& batch,
                                    std::uint64_t day);
void count_extraction(const std::filesystem::path& project, std::uint64_t day);

// The first 15 Active or Pending preferences and whether another
// condensation call is allowed today.
struct KnownPreferences {
  bool may_condense = false;
  std::vector<memory::Known> known;
};
KnownPreferences known_preferences(const std::filesystem::path& project, std::uint64_t day);
void count_condensation(const std::filesystem::path& project, std::uint64_t day);

// The id and author of the item `id` (any status).
std::optional<std::pair<std::string, memory::Author>> replaced_item(const std::filesystem::path& project,
                                                                    std::string_view id);
// Marks the item `old_id` Superseded by `new_id` at `at`; nothing when absent.
void supersede(const std::filesystem::path& project, std::string_view old_id, std::string_view new_id,
               std::uint64_t at);
// The first Active or Pending preference that says the same as `text`.
std::optional<std::string> find_similar_preference(const std::filesystem::path& project, std::string_view text);
// Adds newer sightings to the item `id`; gives the item when this made a
// Pending item Active (seen more than disputed, in two distinct turns).
std::optional<memory::Memory> add_evidence(const std::filesystem::path& project, std::string_view id,
                                           const std::vector<memory::Evidence>& evidence, std::uint32_t count,
                                           const std::vector<std::string>& avoid);
// Whether `text` restates an item the user made memory forget.
bool matches_forgotten(const std::filesystem::path& project, std::string_view text);
// Merges a new preference; its new id only when it was added.
std::optional<std::string> add_preference(const std::filesystem::path& project, memory::Memory item);
// Whether an Active or Pending item already says `text` (its text or its
// search text), or the user made memory forget it.
bool already_known(const std::filesystem::path& project, std::string_view text);

}  // namespace vorod::learn
