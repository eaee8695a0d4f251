// cli/daemon/checkpoint/turns.h: what a status change tells the checkpoint
// worker. Light on purpose: the session includes it.
#pragma once

#include <filesystem>

#include "core/proto/ids.h"
#include "core/proto/session.h"

namespace vorod::checkpoint {

// Posts the restore point of a turn that begins in `folder`; the session
// calls it when its status moves into Working from outside a turn.
void turn_started(const proto::SessionId& session, const std::filesystem::path& folder);

// Counts the turn end as pending and posts it.
void turn_ended(const proto::SessionId& session, const std::filesystem::path& folder, bool idle, bool live);
// Whether turn ends of the session are posted and not yet finished.
bool turn_end_pending(const proto::SessionId& session);

}  // namespace vorod::checkpoint
