#include "cli/daemon/stop.h"

#include <unistd.h>

#include "cli/daemon/log.h"
#include "cli/daemon/persist.h"

namespace vorod {
namespace {

// From here on clients cannot connect, so one that starts next does not find
// a dead socket.
void remove_socket(const DaemonState& state) { ::unlink(state.socket.c_str()); }

// The process ends without running static destructors: the other threads
// still use what they would tear down.
[[noreturn]] void end_process() { ::_exit(0); }

}  // namespace

void stop_all(DaemonState& state) {
  if (state.stopping.exchange(true)) return;
  log("stopping the agents and exiting");
  remove_socket(state);
  save_state(state);
  end_process();
}

void exit_keep_agents(DaemonState& state) {
  if (state.stopping.exchange(true)) return;
  log("exiting; the agents keep running");
  remove_socket(state);
  save_state(state);
  end_process();
}

}  // namespace vorod
