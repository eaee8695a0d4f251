/*
 * Keeps the device table in step with what is really running. Each tick marks Android emulators
 * whose process is gone as crashed, notes iPhone apps that have exited, and collects the views
 * that differ from the last one sent. The table lock covers only the gathering; broadcasting
 * follows once it is released. On rounds divisible by 25, running devices go to the parking
 * policy, and its picks are parked on a detached thread.
 */
#include "cli/daemon/devices/tick.h"

#include <signal.h>

#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/workers.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/policy.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace devices {
namespace {

// A device counts as up when it is starting or live and has an id. Android also needs a living
// emulator process; iPhones get no process check here.
bool is_up(const DeviceEntry& e) {
  const bool phase = e.phase == proto::LivePhase::Starting || e.phase == proto::LivePhase::Live;
  if (!phase || e.device_id.empty()) return false;
  return e.platform != device::Platform::Android || procs::alive(e.emulator_pid);
}

}  // namespace

void tick(const vorod::StateHandle& daemon, std::uint64_t count) {
  const bool view_only = !helper_known();
  std::vector<std::pair<proto::SessionId, device::DeviceState>> to_send;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const std::uint64_t now = times::now_ms();
    for (auto& [agent, e] : t.entries) {
      // A starting emulator with no pid yet is passed over, so it is not taken for a crash.
      if (e.platform == device::Platform::Android &&
          ((e.phase == proto::LivePhase::Starting && e.emulator_pid > 0) || e.phase == proto::LivePhase::Live) &&
          !procs::alive(e.emulator_pid)) {
        vorod::log("bench: the emulator of " + agent.short_id() + " closed on its own");
        e.emulator_pid = 0;
        e.phase = proto::LivePhase::Crashed;
        e.changed = true;
        update_android(e, agent);
      }
      tick_viewers(e, agent, now);
      // An iPhone app is a process of this machine; the crash reports that
      // tell a crash from an exit are read by the device tools.
      if (e.platform == device::Platform::Ios && e.app && e.app->pid > 1 &&
          e.app->state == device::AppState::Running && ::kill(e.app->pid, 0) != 0 && errno == ESRCH) {
        // Signal 0 only probes, and ESRCH alone means the process is gone. Pid 0 then fails the
        // test above on later ticks.
        e.app->pid = 0;
        e.app->state = device::AppState::Exited;
        e.changed = true;
      }
      // No log collector runs yet: nothing may stay held for one.
      e.collecting_logs = false;
      if (!e.changed) continue;
      e.changed = false;
      device::DeviceState view = state_view(e, view_only);
      // A change that leaves the view equal to the last one sent causes no broadcast.
      if (e.last_sent && *e.last_sent == view) continue;
      e.last_sent = view;
      to_send.emplace_back(agent, std::move(view));
    }
  }
  for (auto& [agent, view] : to_send) {
    vorod::broadcast_to_kind0(*daemon, proto::ServerMsg::DeviceState{agent, std::move(view)});
  }
  // Rounds 0, 25, 50 and so on continue.
  if (count % 25 != 0) return;
  std::vector<device::UpDevice> up;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (const auto& [agent, e] : t.entries) {
      if (!is_up(e)) continue;
      up.push_back(device::UpDevice{agent, e.platform, e.used_at_ms, false, e.busy || e.handoff.has_value()});
    }
  }
  std::vector<proto::SessionId> picked = device::pick_to_park(up, times::now_ms());
  if (picked.empty()) return;
  (void)vorod::start_detached("device-policy", [daemon, picked] { park_for_memory(daemon, picked); });
}

std::vector<std::pair<proto::SessionId, device::DeviceState>> current_states() {
  const bool view_only = !helper_known();
  std::vector<std::pair<proto::SessionId, device::DeviceState>> out;
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const auto& [agent, e] : t.entries) out.emplace_back(agent, state_view(e, view_only));
  return out;
}

}  // namespace devices
