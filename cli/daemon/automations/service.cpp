/*
 * Connects the automation engine to the daemon's life cycle. Start-up fills the one shared state
 * from disk and then hands the clock thread four steps that keep working on it. Project events
 * reach the same state through the consumer, and the stop paths write out what is still pending.
 */
#include "cli/daemon/automations/service.h"

#include "cli/daemon/automations/clock.h"
#include "cli/daemon/automations/control.h"
#include "cli/daemon/automations/engine.h"
#include "cli/daemon/automations/prs.h"
#include "cli/daemon/automations/registry.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/times.h"

namespace automations {

void start(const vorod::StateHandle& daemon) {
  AutomationState& state = daemon_state();
  load(state, times::now_ms());
  load_project(*daemon, state, std::nullopt);
  ClockSteps steps;
  // Each step that needs the daemon holds its own shared pointer, so the daemon stays alive while
  // the thread can still use it.
  steps.reload_rules = [daemon, &state](std::uint64_t) { load_project(*daemon, state, std::nullopt); };
  steps.expire_waiting = [daemon, &state](std::uint64_t now) {
    if (expire_asks(state, now)) publish(*daemon, state);
  };
  steps.follow_pull_requests = [daemon, &state](std::uint64_t now) { follow_pull_requests(*daemon, state, now); };
  steps.save_if_due = [&state](std::uint64_t now) { save(state, now); };
  Status started = vorod::start_detached("automations", [steps] { automations::clock(steps); });
  if (!started) vorod::log("could not start the automations thread: " + started.error().text());
}

void consume(vorod::DaemonState& daemon, automation::Event&& event) {
  fire_automations(daemon, daemon_state(), std::move(event));
}

void flush() { automations::flush(daemon_state()); }

}  // namespace automations
