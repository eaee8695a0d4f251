// cli/daemon/checkpoint/turns.h: what a status change tells the checkpoint
// worker. Light on purpose: the session includes it.
#pragma once

#include <filesystem>

#include "core/proto/ids.h"
#include "core/proto/session.h"

namespace vorod::checkpoint {

// The turn points of a status change, called by the session before its
// status moves from `info.status` to `to`: a turn starts on the move into
// Working (but from NeedsInput), and ends on the move from Working or
// NeedsInput to anything else. Shell and Custom sessions have no turns.
void status_moving(const proto::SessionInfo& info, proto::Status to);

// Counts the turn end as pending and posts it.
void turn_ended(const proto::SessionId& session, const std::filesystem::path& folder, bool idle, bool live);
// Whether turn ends of the session are posted and not yet finished.
bool turn_end_pending(const proto::SessionId& session);

}  // namespace vorod::checkpoint
