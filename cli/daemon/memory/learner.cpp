#include "cli/daemon/memory/learner.h"

#include <chrono>
#include <memory>

#include "cli/daemon/detached.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/forget.h"
#include "cli/daemon/memory/learn/turn_review.h"
#include "cli/daemon/memory/store.h"
#include "core/channel.h"
#include "core/times.h"

namespace memory {
namespace {

constexpr auto kSweepEvery = std::chrono::seconds(30);

void run(const vorod::StateHandle& state, const std::shared_ptr<Channel<vorod::learn::Job>>& jobs) {
  auto last_sweep = std::chrono::steady_clock::now();
  for (;;) {
    // A job's meaning belongs to the learning steps; until they land it is
    // only taken off the queue.
    if (std::optional<vorod::learn::Job> job = jobs->recv_for(kSweepEvery)) {
      (void)vorod::learn::take_review_job(*state, *job);
    }
    sweep_undo(times::now_ms());
    const auto now = std::chrono::steady_clock::now();
    if (now - last_sweep >= kSweepEvery) {
      sweep();
      last_sweep = now;
    }
  }
}

}  // namespace

::Status start_learner(const vorod::StateHandle& state) {
  auto jobs = std::make_shared<Channel<vorod::learn::Job>>();
  VORO_TRY_STATUS(vorod::start_detached("memory", [state, jobs] { run(state, jobs); }));
  vorod::learn::set_learner([jobs](vorod::learn::Job job) { jobs->send(std::move(job)); }, times::now_ms());
  return {};
}

}  // namespace memory
