// cli/daemon/awake/awake.h: keeping the computer awake while agents work.
// One driver per daemon weighs what is working, holds or releases the
// platform's sleep hold, notices sleeps and publishes one AwakeState.
//
// update() runs at start, every 5 s from the ticker and for every SetAwake
// request. A lock of its own makes whole updates run one after another; the
// driver state has a second lock, never held together with another
// feature's: the inputs (sessions, orchestrator, queue, routines, phones)
// are copied under their owners' locks before it is taken, and the
// broadcast and the notices leave after it is released.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/daemon/runtime/state.h"

namespace vorod {
struct RequestContext;  // cli/daemon/runtime/request.h
}  // namespace vorod
#include "core/proto/awake.h"

namespace awake {

// Loads awake.json (defaults when it is missing or unreadable, the reason
// logged), creates the driver, starts the platform and runs the first
// update. Once, before clients are served.
void start(const vorod::StateHandle& state);
// One update with an optional change. With `requester`, the resulting state
// is sent to it once, and not broadcast to it again. Without a driver
// (before start), nothing happens.
void update(vorod::DaemonState& state, const std::optional<AwakeChange>& change,
            const vorod::RequestContext* requester = nullptr);
// The state of the last update; none before the first.
std::optional<AwakeState> current_state();
// Daemon stop: takes the driver lock once and lets the platform's holds go.
void stop();

// Every 25th tick of the ticker (every 5 s), after the hook spool.
inline constexpr std::uint64_t kUpdateEvery = 25;

}  // namespace awake
