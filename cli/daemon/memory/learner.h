// cli/daemon/memory/learner.h: the memory learner's thread, `memory`. It
// takes the jobs features post (vorod::learn::send_job) one by one from an
// unbounded channel, waiting at most 30 s for one, and sweeps the memory
// cache whenever 30 s have passed since its last sweep, so dirty stores reach
// their files and idle ones leave memory even when no job comes.
#pragma once

#include "cli/daemon/state.h"
#include "core/result.h"

namespace memory {

::Status start_learner(const vorod::StateHandle& state);

}  // namespace memory
