// cli/daemon/ticker.h: the `ticker` thread, the daemon's clock. It wakes every
// 200 ms and runs the clock-driven work in a fixed order; the first step of
// every tick notices the stop flag that SIGTERM and SIGINT set, and then exits
// the daemon with the agents left running, so a signal ends the daemon within
// one tick. Each feature adds its per-tick step at its place in tick().
//
// Periods are counts of ticks (every 5th tick about once a second), so they
// stretch when a tick's work takes long: the sleep is always a full 200 ms.
#pragma once

#include <chrono>
#include <cstdint>

#include "cli/daemon/runtime/state.h"

namespace ticker {

inline constexpr std::chrono::milliseconds kPeriod{200};

// The thread body; never returns (the process ends through the stop).
[[noreturn]] void run(vorod::StateHandle state);

// The work of tick number `count` (the first tick is 1) after the stop flag
// was checked: the screen watch of every session, in id order, at the
// wall-clock time read once for the tick.
void tick(vorod::DaemonState& state, std::uint64_t count);

// Hook events stored while no daemon answered are applied every 25th tick.
inline constexpr std::uint64_t kSpoolEvery = 25;
// The image tool's availability is checked every 300th tick (once a minute).
inline constexpr std::uint64_t kImageCheckEvery = 300;

// Whether tick `count` runs the once-a-second work.
inline bool every_second(std::uint64_t count) { return count % 5 == 0; }

}  // namespace ticker
