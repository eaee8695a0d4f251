#include "cli/daemon/stop.h"

#include <unistd.h>

#include <string_view>

#include "cli/daemon/log.h"
#include "cli/daemon/persist.h"

namespace vorod {
namespace {

// Takes the stop flag, logs `line` and removes the socket, so that a client
// that starts next does not find a dead one. False when another stop runs.
bool begin(DaemonState& state, std::string_view line) {
  if (state.stopping.exchange(true)) return false;
  log(line);
  ::unlink(state.socket.c_str());
  return true;
}

// Saves state.json after every other step has changed what it holds, and
// ends the process without running static destructors: the other threads
// still use what they would tear down.
[[noreturn]] void finish(DaemonState& state) {
  save_state(state);
  ::_exit(0);
}

}  // namespace

void stop_all(DaemonState& state) {
  if (!begin(state, "stopping the agents and exiting")) return;
  finish(state);
}

void exit_keep_agents(DaemonState& state) {
  if (!begin(state, "exiting; the agents keep running")) return;
  finish(state);
}

}  // namespace vorod
