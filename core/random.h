// core/random.h: a random number engine per thread, for numbers that need not
// be secret (fence tags, WebSocket masks, sampling).
#pragma once

#include <random>

namespace random_engine {

// This thread's engine, seeded from the system once per thread. It lives on
// the heap: every thread of every process carries the whole static
// thread-local block, used or not, and an engine's state is 2.5 KB.
std::mt19937_64& this_thread();

}  // namespace random_engine
