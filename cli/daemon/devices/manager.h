// cli/daemon/devices/manager.h: one press of a device button in the apps,
// carried out on its own "device-action" thread and answered with one
// DeviceResult on the asking connection. Presses for the same agent wait
// for its op_lock at most 3 s and then answer busy; showing the device,
// the logs and a screenshot run at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/live.h"

namespace devices {

struct DeviceRequest {
  vorod::FrameSender reply;
  std::uint64_t req = 0;
  proto::SessionId agent;
  device::DeviceAction action;
  vorod::StateHandle daemon;
};

// The task's body: the action, then its one answer.
void device_manager_task(const DeviceRequest& request);
// The action alone, as the answer carries it.
proto::Outcome<proto::BrowserOutput> run_action(const DeviceRequest& request);

// The clock of the busy wait; tests replace it to see the 3 s pass at once.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WaitClock& wait_clock();

// The running device of the agent, or "The device is off" (translated).
Result<ActiveDevice> running_device(const vorod::StateHandle& daemon, const proto::SessionId& agent);

}  // namespace devices
