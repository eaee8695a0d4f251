#include "cli/daemon/ticker.h"

#include <thread>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/devices/tick.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/runtime/stop_signal.h"
#include "cli/daemon/session/watch.h"
#include "cli/daemon/stop.h"
#include "cli/daemon/window/live.h"
#include "core/times.h"

namespace ticker {

void tick(vorod::DaemonState& state, std::uint64_t count) {
  std::uint64_t now = times::now_ms();
  bool second = every_second(count);
  if (second) asks::sweep(state, now);
  // The agents' browsers: live views, page progress, and the parking policy.
  browser::browser_tick(state, now, count);
  for (const vorod::SessionHandle& session : vorod::sessions(state)) watch::session(state, *session, now, second);
  if (count % kSpoolEvery == 0) vorod::hooks::drain_spool(state);
  windows::tick(state);
  // Whether the image tool can be offered, once a minute.
  if (count % kImageCheckEvery == 0) image::note_availability();
}

void run(vorod::StateHandle state) {
  std::uint64_t count = 0;
  for (;;) {
    // sleep_for resumes a sleep that a signal cut short.
    std::this_thread::sleep_for(kPeriod);
    // Returns only while another stop is under way, which then ends the process.
    if (vorod::stop_requested()) {
      vorod::exit_keep_agents(*state);
      continue;
    }
    tick(*state, ++count);
    // The agents' phones, after the browsers' step.
    devices::tick(state, count);
    // The browser a user holds but no longer uses goes back to its agent.
    if (every_second(count)) control::return_idle(state, times::now_ms());
  }
}

}  // namespace ticker
