/*
 * Gives each thread its own Mersenne Twister, made and seeded on first use.
 */
#include "core/random.h"

#include <memory>

namespace random_engine {

std::mt19937_64& this_thread() {
  thread_local std::unique_ptr<std::mt19937_64> engine;
  if (!engine) engine = std::make_unique<std::mt19937_64>(std::random_device{}());
  return *engine;
}

}  // namespace random_engine
