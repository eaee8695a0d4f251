// cli/daemon/central/feed.h: files that other programs changed, worded as
// entries of the change feed (who most likely changed the file, how many
// lines, a diff with its secrets masked) and kept as "external" versions of
// the private history, from which the feed is rebuilt once per run.
// Runs on the Central's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/central/service.h"

namespace central {

// The feed holds at most this many entries, newest first.
inline constexpr std::size_t kFeedKept = 60;

// Makes an entry for each changed file the Central did not write itself, puts
// them at the front of the feed in list order and records one external
// version of their paths; the new entries.
std::vector<FeedEntry> record_outside_changes(CentralState& state, const std::vector<ChangedFile>& changed);

// One entry: its origin and title by the first rule that fits the path and
// the changed lines, the diff of the masked texts and the catalogue's item
// of that file.
FeedEntry feed_entry(const CentralState& state, const std::filesystem::path& path,
                     const std::optional<std::string>& before, const std::optional<std::string>& after,
                     std::uint64_t at);

// Whether an added or removed line of the diff of the two texts (an absent
// one counts as empty) holds `needle`.
bool diff_touches(const std::optional<std::string>& before, const std::optional<std::string>& after,
                  std::string_view needle);

// Appends the entries of the history's newest external versions to the
// feed; nothing without a history.
void rebuild_feed(CentralState& state);

}  // namespace central
