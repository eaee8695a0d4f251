#include "cli/daemon/devices/table.h"

#include <utility>

#include "core/times.h"

namespace devices {
namespace {

// Runs `change` on the agent's entry under the table lock and marks it changed.
template <class Change>
auto change_entry(const proto::SessionId& agent, Change change) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.changed = true;
  return change(e);
}

}  // namespace

DeviceTable& table() {
  static DeviceTable* t = new DeviceTable();  // never destroyed: device threads may outlive main
  return *t;
}

DeviceEntry& entry(DeviceTable& table, const proto::SessionId& agent) {
  auto found = table.entries.find(agent);
  if (found != table.entries.end()) return found->second;
  DeviceEntry fresh;
  fresh.used_at_ms = times::now_ms();
  return table.entries.emplace(agent, std::move(fresh)).first->second;
}

std::optional<std::string> take_notice(const proto::SessionId& agent) {
  return change_entry(agent, [](DeviceEntry& e) { return std::exchange(e.notice, std::nullopt); });
}

BusyStart mark_busy(const proto::SessionId& agent) {
  return change_entry(agent, [](DeviceEntry& e) {
    e.busy = true;
    const bool parked = e.phase == proto::LivePhase::Parked || e.phase == proto::LivePhase::Closed;
    return BusyStart{e.user_acted_at_ms > e.agent_done_at_ms, parked && !e.device_id.empty()};
  });
}

void set_handoff(const proto::SessionId& agent, const std::string& id, const std::string& reason) {
  change_entry(agent, [&](DeviceEntry& e) { e.handoff = device::HandoffAsk{id, reason}; });
}

void clear_handoff(const proto::SessionId& agent) {
  change_entry(agent, [](DeviceEntry& e) {
    e.handoff.reset();
    e.user_acted_at_ms = 0;
  });
}

device::DeviceState state_view(const DeviceEntry& entry, bool view_only_ios) {
  device::DeviceState view;
  view.phase = entry.phase;
  view.platform = entry.platform;
  view.preparing = entry.preparing;
  view.busy = entry.busy;
  view.dark = entry.dark;
  view.large_text = entry.large_text;
  view.log_errors = entry.log_errors;
  view.model = entry.model ? entry.model->name : std::string();
  view.os = !entry.os.empty() ? entry.os : entry.model ? entry.model->os : std::string();
  view.id = entry.device_id;
  if (entry.model) {
    view.points = entry.model->points;
    view.scale = entry.model->scale;
    view.radius = entry.model->radius;
    view.bezel = entry.model->bezel;
  } else {
    // A phone of today's common size until the agent's device has a model.
    view.points = {402, 874};
    view.scale = 3.0F;
    view.radius = 0.0F;
    view.bezel = 12.0F;
  }
  if (entry.app && entry.app_state) view.app = device::DeviceApp{entry.app->id, entry.app->name, *entry.app_state};
  view.build = entry.build;
  view.action = entry.action;
  view.touch = entry.touch;
  view.handoff = entry.handoff;
  view.view_only = view_only_ios && entry.platform == device::Platform::Ios;
  return view;
}

}  // namespace devices
