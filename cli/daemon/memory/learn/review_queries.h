// cli/daemon/memory/learn/review_queries.h: how the turn reviewer reads a
// project's memory: the items that take part in a review, the changed paths
// each covers, the paths worth a diff at a turn end, and the daily budget of
// model reviews. The store queries are one step each under the memory cache
// lock; review_paths copies only the paths it gives, never the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::learn {

// Model reviews per project and local day.
inline constexpr std::uint32_t kReviewsPerDay = 40;
// An item neither reached nor made for this long (ms) takes no part.
inline constexpr std::uint64_t kReviewableAge = 7'776'000'000ULL;

// The items of one store that a review checks, in store order: Active, made
// by the user or confirmed, not injected-looking when learned indirectly and
// never edited, reached or made within 90 days; decisions with avoid entries,
// and with `include_plain` also the other decisions and the preferences.
std::vector<const memory::Memory*> reviewable_items(const std::vector<memory::Memory>& items, std::uint64_t now,
                                                    bool include_plain);

// Whether `item` covers `path`: never a generated file; with files, one of
// them matches; without, no documentation.
bool covers(const memory::Memory& item, const std::string& path);

// Whether the project has any reviewable item (plain ones included).
bool has_reviewable(const std::filesystem::path& project, std::uint64_t now);

// Whether another model review may run on `day` (the local midnight), and
// the count of one, taken before the call.
bool review_budget_left(const std::filesystem::path& project, std::uint64_t day);
void count_review(const std::filesystem::path& project, std::uint64_t day);

// The changed paths of a turn that some reviewable item covers, sorted
// bytewise without repeats; none when memory is off, the session is gone or
// nothing is covered. The setting memory_reviewer decides whether plain
// items count.
std::optional<std::vector<std::string>> review_paths(DaemonState& state, const proto::SessionId& session,
                                                     const std::vector<std::string>& changed);

}  // namespace vorod::learn
