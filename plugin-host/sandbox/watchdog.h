// plugin-host/sandbox/watchdog.h: the per-call thread that advances the
// engine's epoch once the call's deadline has passed, and every 20 ms after,
// until the call ends; the guest's next `tick` then traps. Each call in
// flight has a "deadline" thread of its own; one that has finished its
// call waits a moment for the next call's watch before it ends.
#pragma once

#include <chrono>
#include <memory>

namespace sandbox {

class Watchdog {
 public:
  // Hands the watch to an idle "deadline" thread, or starts a detached one.
  // If none can be started, the epoch is advanced once at once and the call
  // goes on without one.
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
