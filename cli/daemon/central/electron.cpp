/*
 * Tells whether a recorded process still runs; a failed read of its state or start time counts as
 * ended.
 */
#include "cli/daemon/central/electron.h"

#include "cli/daemon/procs/procfs.h"

namespace electron {

bool app_alive(std::int32_t pid, std::uint64_t start_time) {
  const auto fields = procs::stat_fields(pid);
  if (!fields || fields->empty() || (*fields)[0] == "Z") return false;
  const auto started = procs::start_time(pid);
  return started && *started == start_time;
}

}  // namespace electron
