// cli/daemon/term/allocator.h: how the daemon's allocator is set up so that
// idle sessions hold little. Each session has threads of its own that
// allocate (reading, feeding, recording); left alone, the allocator gives
// each thread its own arena and keeps the pages of every burst's freed
// buffers there, so that an idle session holds far more than its screen
// and scrollback.
#pragma once

#include <cstdint>

namespace term {

// Call once at daemon start, before any thread is started.
void tune_allocator();

// Tells the allocator's give-back that output reached a screen.
void note_output();

// When the free pages go back. A burst of output leaves freed buffers all
// over the heap, which the allocator keeps in the middle of its arenas for
// the next burst; once the output has stopped for a whole tick, they are
// handed back to the system, once for each burst.
class GiveBack {
 public:
  // `fed` counts the output so far; true when this tick is the one to give
  // the free pages back.
  bool due(std::uint64_t fed);

 private:
  std::uint64_t seen_ = 0;       // the count at the last tick
  std::uint64_t given_at_ = 0;   // the count when the pages last went back
};

// The daemon's tick step: gives the free pages back when GiveBack says so.
void give_back_after_output();

}  // namespace term
