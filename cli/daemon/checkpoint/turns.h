// cli/daemon/checkpoint/turns.h: what a status change tells the checkpoint
// worker. Light on purpose: every status change of a session reaches it.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/proto/ids.h"
#include "core/proto/session.h"

namespace vorod::checkpoint {

// Posts the restore point of a turn that begins in `folder`; the session
// calls it when its status moves into Working from outside a turn.
void turn_started(const proto::SessionId& session, const std::filesystem::path& folder);

// Waits, at most `limit`, until the worker has taken what was posted before
// this call, the restore point of a turn that just started among it. The
// hook of a prompt waits for it before the agent goes on, so that a turn
// that changes files at once still has the folder as it found it.
void wait_for_posted(std::chrono::milliseconds limit);

// Counts the turn end as pending and posts it.
void turn_ended(const proto::SessionId& session, const std::filesystem::path& folder, bool idle, bool live);
// Whether turn ends of the session are posted and not yet finished.
bool turn_end_pending(const proto::SessionId& session);

}  // namespace vorod::checkpoint
