// cli/daemon/memory/learner.h: the memory learner's thread, `memory`. It
// takes the jobs features post (vorod::learn::send_job) one by one from an
// unbounded channel, waiting at most 30 s for one, and turns them into
// project memory (cli/daemon/memory/learn/). Whenever 30 s have passed since
// its last sweep it sweeps: dirty stores reach their files and idle ones
// leave memory, the undo list and the learner's own tables are pruned, ready
// queues go to the model, and the restore-point thread is asked to look for
// the user's corrections, even when no job comes.
#pragma once

#include <functional>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace memory {

::Status start_learner(const vorod::StateHandle& state);

// The restore-point thread, which builds on memory: how a sweep asks it to
// look for the user's corrections. Set once as the daemon starts
// (wire_features, cli/daemon/features.h); until then a sweep asks nothing.
struct LearnerPoints {
  std::function<void()> check_corrections;
};
LearnerPoints& learner_points();

}  // namespace memory
