// cli/daemon/memory/undone.h: what a session's undone turns taught is no
// longer true of the project. Undoing a session's own turns back to a restore
// point marks the memories those turns left Stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace activity {

// The time from which the session's turns after the restore point `target`
// count as undone: the first Changes entry that ends at it gives its own
// time; one that starts at it, the time of the nearest earlier Prompt less
// 1 ms (or its own time without one). None when no entry names `target`.
std::optional<std::uint64_t> undo_since(const std::vector<proto::ActivityEntry>& entries, std::string_view target);

}  // namespace activity

namespace memory {

// Marks Stale the Active and Pending memories the session made at or after
// the undone turns began, and publishes them; the count marked.
std::size_t forget_undone_turns(vorod::DaemonState& state, const proto::SessionId& session, std::string_view target);

}  // namespace memory
