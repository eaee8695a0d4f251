// cli/daemon/tasks/pilot_runner.h: the pilot carrying one queued task through
// its proofs. A task of a piloted project starts as a pipeline run
// (implement, cross review, project check); once the run ended, a simulated
// merge into the base branch decides whether the work is offered to the user
// (nothing is ever merged) or held with the reason. Two failures in a row,
// or a day's allowance of automatic starts used up, pause the project's
// pilot.
//
// Everything outside the pilot (pipeline runs, the merge simulation, the
// daily allowance, the approval of the project check) is reached through
// `Proofs`, bound once by the pipelines. Until then the pilot cannot be
// turned on. The pilot's lock is taken only for record changes, never while
// a Proofs call, a notice or a file write runs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/proto/create_request.h"
#include "core/proto/pilot.h"
#include "core/proto/pilot_verdict.h"
#include "core/proto/pipeline.h"
#include "core/proto/pipeline_def.h"
#include "core/proto/queue.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace pilot {

class Proofs {
 public:
  virtual ~Proofs() = default;
  // The project's check script (.voro/check in `key`) exists and the user
  // approved it.
  virtual bool check_approved(const std::filesystem::path& key) = 0;
  // Takes one of the project's automatic starts of today (shared with the
  // automation rules); the error is the refusal, ready to show.
  virtual Status take_daily_slot(const std::filesystem::path& key) = 0;
  virtual Status validate(const pipeline::PipelineDef& def) = 0;
  // Starts a run of `def` in `key` on `task`; its id.
  virtual Result<std::string> start_run(const std::filesystem::path& key, const pipeline::PipelineDef& def,
                                        const std::string& task) = 0;
  // A copy of the run; none when it no longer exists.
  virtual std::optional<pipeline::Run> get_run(const std::string& id) = 0;
  // The merge of the session's work into its base branch, simulated.
  virtual MergeOutcome simulate_merge(const proto::SessionId& session) = 0;
};

// Binds the pipelines' side (none unbinds it); bound_proofs() gives it.
void bind_proofs(std::shared_ptr<Proofs> proofs);
std::shared_ptr<Proofs> bound_proofs();

// The folder a project's pilot is kept under, from any folder of it: the
// main repository of the repository holding it, so worktrees share a pilot.
std::filesystem::path project_key(const std::filesystem::path& folder);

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
