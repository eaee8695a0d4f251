// cli/daemon/pipelines/pilot_proofs.h: what the task queue's pilot asks of
// the pipelines and their neighbours: the approval of the project check, the
// day's automatic starts, checking and starting a run, reading it back, and a
// merge of an agent's work into its base branch tried without touching either.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/pilot_verdict.h"

namespace pipelines {

// The merge of `head` into `base` in `folder`, worked out by git in memory:
// the files that would conflict, or the error that kept git from telling.
pilot::MergeOutcome try_merge(const std::filesystem::path& folder, const std::string& base, const std::string& head);

// Binds the pilot to the pipelines of this daemon.
void bind_pilot(const vorod::StateHandle& daemon);

}  // namespace pipelines
