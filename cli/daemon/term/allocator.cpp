#include "cli/daemon/term/allocator.h"

#include <malloc.h>

namespace term {

void tune_allocator() {
  // Two arenas: threads of all sessions share them, so a burst's freed
  // pages serve the next burst of any session instead of staying behind in
  // one thread's arena. Allocation happens per chunk, not per byte, so
  // sharing costs little.
  mallopt(M_ARENA_MAX, 2);
  // Large buffers (a burst's queue and batch, the reader's chunk) are mapped
  // on their own and go back to the system when freed. A fixed threshold also
  // stops the allocator from raising it after the first such buffer is freed,
  // which would keep every later one in an arena.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

}  // namespace term
