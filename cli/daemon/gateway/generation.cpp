#include "cli/daemon/gateway/generation.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/paths.h"
#include "core/versioned.h"

namespace gateway {

Status bump_generation() {
  std::filesystem::path dir = paths::voro_home() / "mcp";
  // Private like the rest of the home (write_atomic makes it so too).
  (void)paths::create_folders(dir);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) ms = 0;
  // Two changes within one millisecond must still give two texts, or the
  // watchers would see only the first.
  static std::atomic<long long> last{0};
  long long before = last.load();
  while (!last.compare_exchange_weak(before, ms > before ? ms : before + 1)) {
  }
  return versioned::write_atomic(dir / "generation", std::to_string(ms > before ? ms : before + 1));
}

}  // namespace gateway
