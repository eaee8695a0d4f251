// cli/daemon/central/electron.h: whether a desktop app that Voro reopened for
// DevTools control still runs. The reopened-apps list keeps each app's
// process id and the start time of that process; a pid the system gave to a
// later process, or a process that ended and waits to be reaped, is not the
// app any more. Reads /proc only; safe from any thread.
#pragma once

#include <cstdint>

namespace electron {

// True when `pid` names a live process (not a zombie) whose start time
// (procs::start_time units) is `start_time`.
bool app_alive(std::int32_t pid, std::uint64_t start_time);

}  // namespace electron
