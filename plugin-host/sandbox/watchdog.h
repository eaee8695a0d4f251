// plugin-host/sandbox/watchdog.h: the per-call thread that advances the
// engine's epoch once the call's deadline has passed, and every 20 ms after,
// until the call ends; the guest's next `tick` then traps.
#pragma once

#include <chrono>
#include <memory>

namespace sandbox {

class Watchdog {
 public:
  // Starts the detached thread "deadline". If it cannot be started, the
  // epoch is advanced once at once and the call goes on without one.
  explicit Watchdog(std::chrono::steady_clock::time_point deadline);
  // Ends the thread's watch (the thread itself ends within a moment).
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
};

}  // namespace sandbox
