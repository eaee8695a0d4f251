// cli/daemon/ticker.h: the `ticker` thread, the daemon's clock. It wakes every
// 200 ms and runs the clock-driven work in a fixed order; the first step of
// every tick notices the stop flag that SIGTERM and SIGINT set, and then exits
// the daemon with the agents left running, so a signal ends the daemon within
// one tick. Each feature adds its per-tick step at its place in tick().
#pragma once

#include <chrono>
#include <cstdint>

#include "cli/daemon/state.h"

namespace ticker {

inline constexpr std::chrono::milliseconds kPeriod{200};

// The thread body; never returns (the process ends through the stop).
[[noreturn]] void run(vorod::StateHandle state);

}  // namespace ticker
