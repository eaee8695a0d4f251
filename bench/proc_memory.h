// bench/proc_memory.h: what processes hold in memory, read from /proc, and
// finding a program's processes by their arguments and environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace proc_memory {

// Resident memory (VmRSS of /proc/<pid>/status) and proportional share
// (Pss of /proc/<pid>/smaps_rollup: shared pages divided among the processes
// mapping them), in KiB.
struct Usage {
  std::uint64_t rss_kib = 0;
  std::uint64_t pss_kib = 0;
  Usage& operator+=(const Usage& other) {
    rss_kib += other.rss_kib;
    pss_kib += other.pss_kib;
    return *this;
  }
};

// The usage of one process; fails when it is gone or unreadable.
Result<Usage> usage(pid_t pid);
// The sum over `pids`; fails on the first that cannot be read.
Result<Usage> total(const std::vector<pid_t>& pids);

// This user's processes with `arg` among their arguments and the exact
// `name=value` pair `variable` in their environment, in pid order.
std::vector<pid_t> find(std::string_view arg, std::string_view variable);

// Whether the process exists and is not a zombie.
bool alive(pid_t pid);

}  // namespace proc_memory
