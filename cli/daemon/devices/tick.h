// cli/daemon/devices/tick.h: the ticker's pass over the agents' devices:
// emulators that closed on their own, apps that ended, the changed views
// sent to the main desktop app, and every 25th round the memory policy.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/device.h"

namespace devices {

void tick(const vorod::StateHandle& daemon, std::uint64_t count);

// Every record's view, for a main desktop app that just connected.
std::vector<std::pair<proto::SessionId, device::DeviceState>> current_states();

}  // namespace devices
