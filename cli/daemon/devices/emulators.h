// cli/daemon/devices/emulators.h: the emulator process table. Every emulator
// this daemon starts is recorded with its start time and its child handle;
// one left by an earlier daemon is recorded only once its start time matches
// the saved one. A process the table does not hold is never alive, so nothing
// signals or waits on an unknown process. The table's lock is a leaf: no
// other lock is taken and no command runs while it is held.
#pragma once

#include <cstdint>

#include "core/runner.h"

namespace procs {

// Records a child this daemon started, replacing an earlier record of its id.
void record_started(runner::Child child, std::uint64_t start_time);
// Whether the recorded process still runs (a started child is reaped here
// once it ended).
bool alive(std::int32_t pid);
// Records an earlier daemon's emulator when it still runs with the saved
// start time; a known id keeps its record. Whether the id is now held.
bool adopt(std::int32_t pid, std::uint64_t saved_start);
// The start time recorded for the id; 0 without a record.
std::uint64_t started_at(std::int32_t pid);

}  // namespace procs
