#include "cli/daemon/browser/periodic.h"

#include <mutex>
#include <utility>
#include <vector>

#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/duel/tick.h"
#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/live_frame.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "core/times.h"

namespace browser {

namespace {

// A page that loaded and whose network never went idle shows no progress after this.
constexpr std::uint64_t kLoadedShown = 2000;
constexpr std::uint8_t kLoaded = 90;
constexpr std::uint64_t kPolicyEvery = 25;
constexpr std::size_t kWorkerStack = 256 * 1024;

}  // namespace

std::vector<live::SharpStill> upkeep_agents(Registry& reg, std::uint64_t now_ms) {
  std::vector<live::SharpStill> stills = live::check_late(reg, now_ms);
  for (auto& [id, agent] : reg.agents) {
    for (TabRecord& tab : agent.tabs) {
      if (tab.progress != kLoaded || now_ms < tab.progress_at || now_ms - tab.progress_at < kLoadedShown) continue;
      tab.progress = 0;
      tab.progress_at = now_ms;
      agent.changed = true;
    }
  }
  return stills;
}

void browser_tick(vorod::DaemonState& state, std::uint64_t now_ms, std::uint64_t round) {
  std::vector<live::SharpStill> stills;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    stills = upkeep_agents(reg, now_ms);
  }
  if (!stills.empty()) {
    // The captures wait for the browser: on a worker, never under the lock.
    // When it cannot start, the stills are lost (the next still view asks again).
    auto capture = [stills = std::move(stills)] {
      for (const live::SharpStill& s : stills) live::send_sharp_still(s);
    };
    (void)vorod::start_detached("browser-tick", std::move(capture), kWorkerStack);
  }
  if (round % 5 == 0) guard::refresh_control_ports(registry(), now_ms);
  publish_changed(state);
  duel::tick(state, now_ms);
  start_tick_work(state, round);
  if (round % kPolicyEvery == 0) parking_policy(now_ms);
}

void connection_closed(vorod::ConnectionId client) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  live::forget_connection(reg, client);
  duel::forget_connection(reg, client, times::now_ms());
}

}  // namespace browser
