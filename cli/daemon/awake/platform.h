// cli/daemon/awake/platform.h: what the keep-awake driver needs of the
// system's power management: hold the computer awake, read the power, the
// lid and the heat, learn of sleeps, and name the other programs that hold
// it awake. On Linux that is logind on the system bus (platform_linux.cpp);
// where it does not answer, no_platform() serves: on AC power, nothing held.
//
// The platform owns its thread; the events reach the driver on it. Every
// member is safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/awake/policy.h"
#include "core/result.h"

namespace awake {

// What the platform tells the driver, on the platform's thread.
struct PlatformEvents {
  std::function<void(const Readings&)> readings;
  // The computer is about to sleep: record it before this returns (the
  // platform lets the sleep go on afterwards).
  std::function<void()> sleeping;
  std::function<void()> woke;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Holds the computer awake as `request` says, or releases with none. A
  // new name or details takes the new hold before the old one goes.
  virtual void hold(const std::optional<HoldRequest>& request) = 0;
  // A reading taken now; none where the platform offers none.
  virtual std::optional<Readings> read() = 0;
  // The names of the other programs that hold the computer awake now.
  virtual std::vector<std::string> others() = 0;
  // Lets every hold go (daemon stop).
  virtual void release_all() = 0;
};

// The platform of this system, started with `events`; when the system's
// power management does not answer, `why` says why and no_platform() is
// given.
std::unique_ptr<Platform> start_platform(PlatformEvents events, std::string& why);
// A platform that reads nothing and holds nothing.
std::unique_ptr<Platform> no_platform();

// For `voro awake`: logind's block lock of the process `pid`, as
// "\"sleep:idle\" block (<who>)"; the reason when there is none.
Result<std::string> logind_entry(int pid);

// The folder that power readings are rooted at: VORO_POWER_ROOT for tests,
// else "/".
std::string power_root();

}  // namespace awake
