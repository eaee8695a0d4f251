// cli/daemon/devices/road.h: the road from a device request to a running
// device. run_request picks the platform and model, refuses when the
// toolchain is not ready, and reuses the agent's device or records a new one
// (an iPhone cloned from its model's mold, made once under the mold lock);
// boot brings the recorded device up (an Android emulator on a free console
// port, chosen under the start lock); with_device is the one entry of the
// device buttons and tools, recovering once from an iPhone deleted behind the
// system's back. Every error text is fixed English, meant for the agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"

namespace devices {

enum class Want : std::uint8_t { Ios = 0, Android = 1, Either = 2 };

struct Requested {
  ToolchainHandle toolchain;
  bool reused = false;  // the agent's device fitted; else one was recorded now
};
Result<Requested> run_request(const vorod::StateHandle& daemon, const proto::SessionId& agent, Want platform,
                              const std::optional<std::string>& model);

struct InHand {
  ActiveDevice device;
  bool booted_now = false;
  std::uint64_t boot_ms = 0;
  bool new_device = false;
};
Result<InHand> with_device(const vorod::StateHandle& daemon, const proto::SessionId& agent, Want platform,
                           const std::optional<std::string>& model);

// Boots the agent's recorded device; the milliseconds it took.
Result<std::uint64_t> boot(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                           const ToolchainHandle& toolchain);

// Whether the agent's iPhone was found lost and cleared for a new one.
bool replace_lost_iphone(vorod::DaemonState& daemon, const proto::SessionId& agent, const ToolchainHandle& toolchain);

// "this Mac has no iPhone model for the simulator", or Android's.
Error no_model_error(device::Platform platform);

}  // namespace devices
