// core/device/policy.h: which running devices the memory policy shuts down.
#pragma once

#include <cstdint>
#include <vector>

#include "core/proto/device.h"
#include "core/proto/ids.h"

namespace device {

struct UpDevice {
  proto::SessionId agent;
  Platform platform = Platform::Ios;
  std::uint64_t last_used_at = 0;
  bool watched = false;  // a client follows its screen
  bool busy = false;     // an agent's tool call runs, or a takeover is asked
};

// Devices unused for this long are parked whatever else runs.
inline constexpr std::uint64_t kIdleParkMs = 600000;

// First every device neither watched nor busy whose last use lies
// kIdleParkMs or more back; then, per platform, of the others from the
// oldest, all but the 2 newest iPhones and all but the newest emulator,
// skipping watched and busy ones. In that order.
std::vector<proto::SessionId> pick_to_park(const std::vector<UpDevice>& up, std::uint64_t now);

}  // namespace device
