#include "cli/daemon/ticker.h"

#include <thread>

#include "cli/daemon/stop.h"
#include "cli/daemon/stop_signal.h"

namespace ticker {

void run(vorod::StateHandle state) {
  for (;;) {
    // sleep_for resumes a sleep that a signal cut short.
    std::this_thread::sleep_for(kPeriod);
    // Returns only while another stop is under way, which then ends the process.
    if (vorod::stop_requested()) vorod::exit_keep_agents(*state);
  }
}

}  // namespace ticker
