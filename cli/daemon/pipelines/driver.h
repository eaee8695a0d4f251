// cli/daemon/pipelines/driver.h: what moves pipeline runs from stage to
// stage. The `pipelines` thread advances every running run once a second or
// at once on a wake-up; advancing asks what the current stage needs
// (core/pipeline/decide.h) and acts on it: starting the stage's work,
// finishing, skipping or failing it, starting the project check, asking the
// user, or ending the run. Planning and opening the pull request are slow:
// they run on short "pipeline-step" threads that write their result back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/pipeline.h"

namespace pipelines {

// Starts the work of the run's current stage; the text fails the stage.
std::optional<std::string> drive_pipeline(const vorod::StateHandle& daemon, const pipeline::Run& run);

// The body of a "pipeline-step" thread: plans or opens the pull request for
// the stage, then records the result when the run is still there.
void run_background_step(const vorod::StateHandle& daemon, pipeline::Run run, std::size_t index);

// The id of the agent `copy` (from 0) of the stage's attempt (its start
// time): derived, so that a daemon that stopped in the middle of the stage's
// start finds the agents it made instead of starting them twice.
proto::SessionId stage_session_id(const std::string& run, std::size_t stage, std::uint64_t attempt, std::size_t copy);

// Marks the session as started by the run's stage.
void adopt_session(vorod::DaemonState& daemon, const proto::SessionId& id, const pipeline::Run& run, std::size_t index);

// Starts the project check for the session's folder.
void start_check(vorod::DaemonState& daemon, const proto::SessionId& id);

// One pass over one run: at most kOutcomesPerPass outcomes in a row.
void advance(const vorod::StateHandle& daemon, const std::string& run);
inline constexpr int kOutcomesPerPass = 24;

// What the `pipelines` thread does in a turn, over this daemon's runs.
DriverOps driver_ops(const vorod::StateHandle& daemon);

// Starts the `pipelines` thread; the runs must be restored first.
Status start_driver(const vorod::StateHandle& daemon);

}  // namespace pipelines
