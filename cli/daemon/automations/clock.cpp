#include "cli/daemon/automations/clock.h"

#include <chrono>
#include <thread>

#include "core/times.h"

namespace automations {
namespace {

void run(const std::function<void(std::uint64_t)>& step) {
  if (step) step(times::now_ms());
}

}  // namespace

void clock_tick(std::uint64_t tick, const ClockSteps& steps) {
  if (tick % kReloadEvery == 0) {
    run(steps.reload_rules);
    run(steps.expire_waiting);
    run(steps.follow_pull_requests);
  }
  run(steps.save_if_due);
}

void clock(ClockSteps steps) {
  std::uint64_t tick = 0;
  for (;;) {
    // sleep_for resumes a sleep that a signal cut short, on the steady clock.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_tick(++tick, steps);
  }
}

}  // namespace automations
