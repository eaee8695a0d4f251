// cli/daemon/devices/life.h: one device over its life: parked when the user
// turns it off or memory runs short, detached when it no longer fits,
// released when the agent's worktree goes, destroyed (an emulator stopped,
// a simulator shut down and deleted), and the simulators that could not be
// deleted, and the molds whose iOS is gone, tidied later. Each operation
// takes the table lock itself in short sections and runs tools between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"

namespace devices {

// Puts the agent's device to rest in `phase` (Parked or Closed): stream
// stopped, park.jpg written from the last frame, the emulator stopped or the
// simulator shut down. Nothing without a device.
void park(const proto::SessionId& agent, const ToolchainHandle& toolchain, proto::LivePhase phase);

struct Detached {
  std::string device_id;  // may be empty
  device::Platform platform = device::Platform::Ios;
  std::int32_t emulator_pid = 0;
};
// Clears the device out of the agent's entry (phase Empty) and says what it was.
std::optional<Detached> detach(const proto::SessionId& agent);

// The agent's worktree went (`retire`: for good): its device is forgotten on
// the "device-forget" thread. Returns at once.
void release(const vorod::StateHandle& daemon, const proto::SessionId& agent, bool retire);

// release() with the daemon that restore() bound; nothing before that.
void release(const proto::SessionId& agent, bool retire);
// The daemon the device runtime serves, kept weakly for the callers that
// have no handle of their own.
void bind_daemon(const vorod::StateHandle& daemon);

// Gets rid of one device; a simulator that will not delete is kept in doomed.
void destroy(vorod::DaemonState& daemon, device::Platform platform, const std::string& id, std::int32_t emulator_pid);

// Works through the doomed devices (`listing`: the simulators, when listed).
void retry_doomed(vorod::DaemonState& daemon, const std::optional<readiness::SimList>& listing);
// Drops the molds whose simulator is gone or lost its iOS (those deleted).
void prune_molds(vorod::DaemonState& daemon, const readiness::SimList& listing);

// Whether the simulator `udid` is lost: not listed, or unavailable with its
// runtime no longer installed. `ios_removed` tells the second case.
bool is_lost(const readiness::SimList& listing, const std::string& udid, bool* ios_removed = nullptr);

}  // namespace devices
