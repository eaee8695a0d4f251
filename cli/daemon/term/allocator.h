// cli/daemon/term/allocator.h: how the daemon's allocator is set up so that
// idle sessions hold little. Each session has threads of its own that
// allocate (reading, feeding, recording); left alone, the allocator gives
// each thread its own arena and keeps the pages of every burst's freed
// buffers there, so that an idle session holds far more than its screen
// and scrollback.
#pragma once

namespace term {

// Call once at daemon start, before any thread is started.
void tune_allocator();

}  // namespace term
