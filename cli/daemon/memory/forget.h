// cli/daemon/memory/forget.h: what follows when the user forgets memories.
// The sessions' activity logs stop showing them as learned (in memory and in
// each activity.jsonl), and a memory forgotten one by one stays on the undo
// list for ten minutes, until the learner's next sweep after that.
//
// The undo list lives in memory only, oldest first, behind its own lock; it
// is never held with the memory cache lock or a session's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace memory {

// How long a forgotten memory can be taken back.
inline constexpr std::uint64_t kUndoWindowMs = 600'000;

struct UndoRecord {
  Memory memory;
  std::filesystem::path project;
  std::uint64_t at = 0;  // when the request removed it
};

void remember_undo(UndoRecord record);
// Takes out the oldest record of `project` (same bytes or same components)
// for the memory `id`; none when there is no such record.
std::optional<UndoRecord> take_undo(const std::filesystem::path& project, std::string_view id);
// Drops every record at least ten minutes old at `now` (a record from the
// future counts as new). The learner runs it on each pass.
void sweep_undo(std::uint64_t now);
// Empties the list: tests start from nothing.
void forget_undo();

// The sessions the memories were seen in: each origin's, then each
// evidence's, every session once.
std::set<proto::SessionId> sessions_of(const std::vector<Memory>& items);

// Makes the Learned entries of `items` read "forgotten at your request" in
// each session's activity, live and on disk, and sends the live sessions'
// changed logs to the clients.
void note_forgotten(vorod::DaemonState& state, const std::vector<Memory>& items);

// Rewrites the Learned lines of `ids` in the session's activity.jsonl with
// `text`; other lines stay byte for byte, and the file keeps its mode. True
// when a line was replaced (even when the write then failed and was logged).
// Requires: the caller holds the session's lock while it lives, so that no
// append lands between the read and the replace.
bool rewrite_activity_file(const proto::SessionId& session, const std::set<std::string>& ids,
                           std::string_view text);

}  // namespace memory
