// tests/support/wait.h: waiting on a condition with a deadline, which is how
// tests wait for daemons, holders and agents (never on a fixed sleep).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// How long a live test waits for a daemon, a holder or an agent to get where
// it should: long enough for a loaded machine.
inline constexpr std::chrono::seconds kPatience{60};

// Checks `done` every 10 ms until it holds (true) or `limit` passes (false;
// `done` is checked once more at the end).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace test_support
