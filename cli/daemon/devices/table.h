// cli/daemon/devices/table.h: the daemon's table of agents' devices (one
// simulator or emulator per agent, by its session id) behind one lock, the
// operations the device tools make on one agent's entry, and the view of an
// entry that the apps receive.
//
// No input or output is done while the table lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/proto/device.h"
#include "core/proto/ids.h"

namespace devices {

// The app last opened on a device.
struct AppRecord {
  std::string id;
  std::string name;
};

struct DeviceEntry {
  std::string device_id;  // empty while the agent has none
  std::string os;         // may be empty: the model's then
  std::optional<device::DeviceModel> model;
  std::optional<AppRecord> app;
  std::optional<device::AppState> app_state;
  std::optional<device::BuildState> build;
  std::optional<proto::LiveNote> action;  // what the agent does on the device
  std::optional<device::DeviceTouch> touch;
  std::optional<device::HandoffAsk> handoff;
  std::optional<std::string> notice;  // for the agent's next device call
  std::uint64_t user_acted_at_ms = 0;  // the user's last action through an app
  std::uint64_t agent_done_at_ms = 0;  // the end of the agent's last device call
  std::uint32_t log_errors = 0;
  proto::LivePhase phase = proto::LivePhase::Empty;
  device::Platform platform = device::Platform::Ios;
  bool preparing = false;
  bool busy = false;
  bool dark = false;
  bool large_text = false;
  bool changed = true;  // the view must be built and compared again
  // The process group of the app build running for the agent; releasing the
  // device kills it.
  std::optional<int> build_proc;
  std::uint64_t used_at_ms = 0;
  // A `device-logs` thread holds this entry's log collection until it clears
  // this; the tick picks an entry again no sooner than 5 s after it last did.
  bool collecting_logs = false;
  std::uint64_t logs_picked_at_ms = 0;
};

struct DeviceTable {
  std::mutex mu;
  std::map<proto::SessionId, DeviceEntry> entries;  // guarded by mu
};

// The daemon-wide table, made on first use.
DeviceTable& table();

// The agent's entry, a fresh one inserted first when it has none. The caller
// holds the table's lock.
DeviceEntry& entry(DeviceTable& table, const proto::SessionId& agent);

// Takes the notice the device runtime left for the agent, if any.
std::optional<std::string> take_notice(const proto::SessionId& agent);

struct BusyStart {
  bool user_acted = false;  // the user acted on the device since the agent's last call ended
  bool reopen = false;      // the device is parked or closed and must be opened again
};
// Marks a device call of the agent as running.
BusyStart mark_busy(const proto::SessionId& agent);

void set_handoff(const proto::SessionId& agent, const std::string& id, const std::string& reason);
// The question is over: no handoff, and no user action counts any more.
void clear_handoff(const proto::SessionId& agent);

// The view of `entry` for the apps; `view_only_ios` says whether an iPhone
// can only be watched. The caller holds the table's lock.
device::DeviceState state_view(const DeviceEntry& entry, bool view_only_ios);

}  // namespace devices
