// cli/daemon/pilot/proofs.h: what the pilot reaches outside itself (pipeline
// runs, the merge simulation, the daily allowance, the approval of the
// project check), as one interface that the pipelines bind once at start-up.
// Until then the pilot cannot be turned on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/proto/ids.h"
#include "core/proto/pilot_verdict.h"
#include "core/proto/pipeline.h"
#include "core/proto/pipeline_def.h"
#include "core/result.h"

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

}  // namespace pilot
