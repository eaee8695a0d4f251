#include "cli/daemon/ticker.h"

#include <thread>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/awake/awake.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/devices/tick.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/runtime/loop_guard.h"
#include "cli/daemon/runtime/stop_signal.h"
#include "cli/daemon/services/overview.h"
#include "cli/daemon/session/watch.h"
#include "cli/daemon/stop.h"
#include "cli/daemon/term/allocator.h"
#include "cli/daemon/window/live.h"
#include "core/times.h"

namespace ticker {

namespace {

void guarded_tick(vorod::DaemonState& state, std::uint64_t count, vorod::LoopGuard& guard) {
  std::uint64_t now = times::now_ms();
  bool second = every_second(count);
  if (second) guard.run("questions", [&] { asks::sweep(state, now); });
  // The agents' browsers: live views, page progress, and the parking policy.
  guard.run("browsers", [&] { browser::browser_tick(state, now, count); });
  for (const vorod::SessionHandle& session : vorod::sessions(state)) {
    guard.run("sessions", [&] { watch::session(state, *session, now, second); });
  }
  if (count % kSpoolEvery == 0) guard.run("hook spool", [&] { vorod::hooks::drain_spool(state); });
  // How the computer stays awake, every 5 s, after the spool's events.
  if (count % awake::kUpdateEvery == 0) guard.run("keep-awake", [&] { awake::update(state, std::nullopt); });
  guard.run("windows", [&] { windows::tick(state); });
  // The followed dev servers' new lines, their figures and the overview.
  guard.run("services", [&] { services::tick(state, count); });
  // Whether the image tool can be offered, once a minute.
  if (count % kImageCheckEvery == 0) guard.run("images", [] { image::note_availability(); });
  // Last: what the sessions' output freed on its way goes back to the
  // system once the output stops.
  guard.run("allocator", [] { term::give_back_after_output(); });
}

}  // namespace

void tick(vorod::DaemonState& state, std::uint64_t count) {
  vorod::LoopGuard guard;
  guarded_tick(state, count, guard);
}

void run(vorod::StateHandle state) {
  std::uint64_t count = 0;
  vorod::LoopGuard guard;
  for (;;) {
    // sleep_for resumes a sleep that a signal cut short.
    std::this_thread::sleep_for(kPeriod);
    // Returns only while another stop is under way, which then ends the process.
    if (vorod::stop_requested()) {
      vorod::exit_keep_agents(*state);
      continue;
    }
    guarded_tick(*state, ++count, guard);
    // The agents' phones, after the browsers' step.
    guard.run("devices", [&] { devices::tick(state, count); });
    // The browser a user holds but no longer uses goes back to its agent.
    if (every_second(count)) guard.run("browser hand-back", [&] { control::return_idle(state, times::now_ms()); });
  }
}

}  // namespace ticker
