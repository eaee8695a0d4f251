#include "cli/daemon/term/allocator.h"

#include <malloc.h>

namespace term {

void tune_allocator() {
  // Two arenas: threads of all sessions share them, so a burst's freed
  // pages serve the next burst of any session instead of staying behind in
  // one thread's arena. Allocation happens per chunk, not per byte, so
  // sharing costs little. (Mapping large buffers on their own would give
  // their pages back too, but each unmap flushes every core's address cache,
  // once per chunk of output: it cost a third of the output rate.)
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace term
