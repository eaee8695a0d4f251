// cli/daemon/cloud/account/presence.h: keeping this machine in the cloud
// account's machine directory while signed in, on the daemon thread
// `presence`: 20 s after start, then every 300 s. Each pass registers this
// machine, reads the directory, registers the fleet's Linux machines (those
// the directory lists as a Mac register themselves) and the phones paired
// with this machine. Failures are
// logged and the pass goes on; nothing is retried before the next pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"

namespace cloud {

inline constexpr std::uint64_t kPresenceFirstSeconds = 20;
inline constexpr std::uint64_t kPresencePeriodSeconds = 300;

// {"endpoint", "name", "platform": "linux", "version": the build number}.
nlohmann::ordered_json directory_entry(const std::string& endpoint, const std::string& name);

// Registers one paired phone. A phone the account no longer knows is
// forgotten here too (it leaves the peers file); other failures are logged
// and the phone stays paired.
void sync_phone(const std::string& endpoint, const std::string& name);

// One pass; nothing while the account is not signed in or this machine's
// key cannot be read.
void presence_pass(const vorod::StateHandle& daemon);

// The thread body. `wait(seconds)` passes that much time on the loop's
// clock; the loop ends when it says false (the daemon's never does).
void presence_loop(const vorod::StateHandle& daemon, const std::function<bool(std::uint64_t seconds)>& wait);

}  // namespace cloud
