#include "cli/daemon/term/allocator.h"

#include <malloc.h>

#include <atomic>

namespace term {

namespace {

std::atomic<std::uint64_t> g_output{0};

}  // namespace

void tune_allocator() {
  // Two arenas: threads of all sessions share them, so a burst's freed
  // pages serve the next burst of any session instead of staying behind in
  // one thread's arena. Allocation happens per chunk, not per byte, so
  // sharing costs little. (Mapping large buffers on their own would give
  // their pages back too, but each unmap flushes every core's address cache,
  // once per chunk of output: it cost a third of the output rate.)
  mallopt(M_ARENA_MAX, 2);
}

void note_output() { g_output.fetch_add(1, std::memory_order_relaxed); }

bool GiveBack::due(std::uint64_t fed) {
  const bool quiet = fed == seen_;
  seen_ = fed;
  if (!quiet || fed == given_at_) return false;
  given_at_ = fed;
  return true;
}

void give_back_after_output() {
  // Only the ticker calls this.
  static GiveBack give_back;
  // Walks the arenas' free chunks and gives back the pages wholly inside
  // them: under a millisecond with seventy sessions (0.35 to 0.7 ms), paid
  // once a burst, never while output flows.
  if (give_back.due(g_output.load(std::memory_order_relaxed))) ::malloc_trim(0);
}

}  // namespace term
