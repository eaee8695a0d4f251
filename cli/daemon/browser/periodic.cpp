#include "cli/daemon/browser/periodic.h"

#include <mutex>

#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"

namespace browser {

void periodic_check(vorod::DaemonState& state, std::uint64_t now_ms) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    live::check_late(reg, now_ms);
  }
  guard::refresh_control_ports(registry(), now_ms);
  publish_changed(state);
}

void connection_closed(vorod::ConnectionId client) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  live::forget_connection(reg, client);
}

}  // namespace browser
