// cli/daemon/automations/clock.h: the automation rules' clock, the daemon
// thread `automations`. Once a second it saves the automation state when
// that is due; every 15th second it first reloads every project's rules
// file, expires firings that waited too long for approval and follows the
// pull requests that automations opened, in that order. A slow step delays
// the following ticks; ticks are not made up.
#pragma once

#include <cstdint>
#include <functional>

namespace automations {

// The four calls of the clock, each given the time (unix ms) read just
// before it.
struct ClockSteps {
  std::function<void(std::uint64_t now)> reload_rules;
  std::function<void(std::uint64_t now)> expire_waiting;
  std::function<void(std::uint64_t now)> follow_pull_requests;
  std::function<void(std::uint64_t now)> save_if_due;
};

inline constexpr std::uint64_t kReloadEvery = 15;  // ticks

// Tick number `tick` (the first is 1) of the clock.
void clock_tick(std::uint64_t tick, const ClockSteps& steps);

// The thread body: one tick a second, forever.
[[noreturn]] void clock(ClockSteps steps);

}  // namespace automations
