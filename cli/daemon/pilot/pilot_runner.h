// cli/daemon/pilot/pilot_runner.h: the pilot carrying one queued task through
// its proofs. A task of a piloted project starts as a pipeline run
// (implement, cross review, project check); once the run ended, a simulated
// merge into the base branch decides whether the work is offered to the user
// (nothing is ever merged) or held with the reason. Two failures in a row,
// or a day's allowance of automatic starts used up, pause the project's
// pilot.
//
// Everything outside the pilot is reached through `Proofs` (proofs.h). The
// pilot's lock is taken only for record changes, never while a Proofs call,
// a notice or a file write runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cli/daemon/pilot/proofs.h"
#include "core/proto/create_request.h"
#include "core/proto/pilot.h"
#include "core/proto/queue.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace pilot {

// The entry of the folder's project; none while its pilot is off.
std::optional<ProjectPilot> for_project(const std::filesystem::path& folder);

// Starts the proofs of a queued task: its run id, or why not, ready to
// show. A refused daily allowance pauses the project's pilot first; the
// allowance is spent even when a later step fails.
Result<std::string> start_task(vorod::DaemonState& daemon, Proofs& proofs, const proto::CreateRequest& request);

// What a task's proofs came to: none while they run (or the task has no
// run), else Ready or Held and the session that holds the work. Tells the
// user, notes it in the session and counts it in the project's streak.
std::optional<std::pair<Delivery, std::optional<proto::SessionId>>> check_task(vorod::DaemonState& daemon,
                                                                                Proofs& proofs,
                                                                                const proto::QueuedTask& task);

// Adds a Note with `text` to the session's activity when it exists.
void note_session(vorod::DaemonState& daemon, const std::optional<proto::SessionId>& session, const std::string& text);

}  // namespace pilot
