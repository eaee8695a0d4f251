// cli/daemon/devices/table.h: the daemon's table of agents' devices (one
// simulator or emulator per agent, by its session id) behind one lock, the
// molds new iPhones are cloned from, the devices still to delete, the agents
// whose devices were released for good, and the view of an entry that the
// apps receive.
//
// The table lock is held only for short copies and updates; the one input or
// output done under it is the rewrite of devices.json (save). Each entry's
// op_lock serializes the long operations on that agent's device; a copy is
// taken under the table lock and locked after that lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/daemon/devices/file.h"
#include "cli/daemon/live/live.h"
#include "core/device/tree/tree.h"
#include "core/proto/device.h"
#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace devices {

// The app last opened on a device.
struct AppRecord {
  std::string id;    // bundle id (iOS) or package (Android)
  std::string name;
  std::string exec;  // executable name
  std::vector<std::string> args;  // launch arguments, kept for a reset
  std::optional<std::filesystem::path> path;  // the built app, when known
  std::int32_t pid = 0;  // 0 while not running
  std::int32_t extra = 0;
  std::uint64_t launched_at = 0;
  std::optional<device::AppState> state;  // none hides the app from the apps
  bool end_told = false;  // the agent heard that the app ended
};

// A running screen stream: its thread watches `stop`; `pid` holds its
// helper's process (0 when none). Stopping swaps the id out, so that of two
// stops only one signals the helper.
struct StreamHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> pid = std::make_shared<std::atomic<int>>(0);
  void halt() const;
};

// The last screen picture.
struct Frame {
  std::shared_ptr<const std::string> jpeg;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::string digest;  // SHA-256 of the bytes, raw
};

struct DeviceEntry {
  DeviceEntry();

  device::Platform platform = device::Platform::Ios;
  std::string device_id;  // UDID or adb serial; empty while the agent has none
  std::optional<device::DeviceModel> model;
  std::string model_text;  // the model as devices.json gave it, while `model` is none
  std::string os;          // may be empty: the model's then
  std::string runtime;     // the simulator's runtime (iOS)
  std::string avd;         // the virtual device (Android)
  std::uint16_t port = 0;  // the emulator's console port
  std::int32_t emulator_pid = 0;
  proto::LivePhase phase = proto::LivePhase::Empty;
  bool preparing = false;
  std::optional<AppRecord> app;
  std::uint64_t log_cursor = 0;
  std::string log_seen;
  std::uint32_t log_errors = 0;
  std::optional<proto::LiveNote> action;  // what the agent does on the device
  std::optional<device::HandoffAsk> handoff;
  std::optional<device::DeviceTouch> touch;
  std::optional<device::BuildState> build;
  // The process group of the app build running for the agent; releasing the
  // device kills it.
  std::optional<int> build_proc;
  bool busy = false;
  bool dark = false;
  bool large_text = false;
  std::optional<device::DeviceState> last_sent;
  std::optional<StreamHandle> stream;
  float stream_factor = 0;  // the zoom the running stream was started with
  vorod::live::LiveViewers viewers;  // the clients following the screen
  std::optional<Frame> frame;
  bool resend_frame = false;
  std::shared_ptr<std::mutex> op_lock;
  std::uint64_t used_at_ms = 0;        // the last use of the device
  std::uint64_t user_acted_at_ms = 0;  // the user's last action through an app
  std::uint64_t agent_done_at_ms = 0;  // the end of the agent's last device call
  std::optional<std::string> notice;   // for the agent's next device call
  // The numbering behind the agents' "@dN" references; out of the entry
  // while a device tool call renders with it.
  tree::RefMap refs{'d'};
  bool changed = true;  // the view must be built and compared again
  // A `device-logs` thread holds this entry's log collection until it clears
  // this; the tick picks an entry again no sooner than 5 s after it last did.
  bool collecting_logs = false;
  std::uint64_t logs_picked_at_ms = 0;
};

struct DeviceTable {
  std::mutex mu;
  // All guarded by mu.
  std::map<proto::SessionId, DeviceEntry> entries;
  std::set<proto::SessionId> retired;  // only grows; never saved
  std::vector<SavedDev> doomed;
  std::map<std::string, std::string> goldens;  // mold key -> UDID
  DeviceEntry scratch;  // handed out for retired agents
};

// The daemon-wide table, made on first use.
DeviceTable& table();

// The agent's entry, a fresh one inserted first when it has none. A retired
// agent gets the scratch entry, reset, and the table gains nothing. The
// caller holds the table's lock.
DeviceEntry& entry(DeviceTable& table, const proto::SessionId& agent);
// The agent's entry when it has one (never the scratch). The caller holds the lock.
DeviceEntry* find(DeviceTable& table, const proto::SessionId& agent);

// Writes devices.json from the table; a failed write is logged. The caller
// holds the table's lock.
void save(DeviceTable& table);
// The saved form of one entry; none without a device.
std::optional<SavedDev> saved_of(const DeviceEntry& entry);

// The agent's device folder, devices/<agent> in the home; not created.
std::filesystem::path dir(const proto::SessionId& agent);

// A copy of an agent's running device.
struct ActiveDevice {
  std::string device_id;
  std::shared_ptr<vorod::DaemonState> daemon;
  proto::SessionId agent;
  std::pair<float, float> points{402, 874};
  float scale = 1.0F;
  std::int32_t emulator_pid = 0;
  device::Platform platform = device::Platform::Ios;
};
// The agent's device when it has one whose emulator (Android) still runs.
std::optional<ActiveDevice> active_of(const proto::SessionId& agent, std::shared_ptr<vorod::DaemonState> daemon);

// Stops every screen stream and saves.
void stop_streams();

bool is_retired(const proto::SessionId& agent);
// A copy of the agent's op_lock (its entry made when it has none).
std::shared_ptr<std::mutex> op_lock_of(const proto::SessionId& agent);
void set_dark(const proto::SessionId& agent, bool dark);
void set_large_text(const proto::SessionId& agent, bool large);
// What the agent does now, for the user, numbered by the daemon-wide counter.
void set_action(const proto::SessionId& agent, const std::string& text);
void set_touch(const proto::SessionId& agent, float x, float y);
// The next number of the daemon-wide action counter; the caller holds the table's lock.
std::uint32_t next_action_seq();
// A build of the agent's app started now: its record, with no end yet.
void mark_build_started(const proto::SessionId& agent);
void mark_build_ended(const proto::SessionId& agent, bool ok, std::uint32_t errors, std::uint32_t warnings,
                      std::uint64_t ms);

// Takes the notice the device runtime left for the agent, if any.
std::optional<std::string> take_note(const proto::SessionId& agent);

struct BusyStart {
  bool touched = false;  // the user acted on the device since the agent's last call ended
  bool parked = false;   // the device is parked or closed and must be opened again
};
// Marks a device call of the agent as running.
BusyStart start_call(const proto::SessionId& agent);

void set_handoff(const proto::SessionId& agent, const std::string& id, const std::string& reason);
// The question is over: no handoff, and no user action counts any more.
void end_handoff(const proto::SessionId& agent);
// Marked changed; the pending handoff goes only when it is question `id`.
void clear_handoff(const proto::SessionId& agent, const std::string& id);
// The agent's device call is over: not busy, last action and use now.
void end_call(const proto::SessionId& agent);

// The agent's numbering, out of its entry for one call (an empty one left
// there), put back when the guard ends, whatever the call's outcome.
class CheckedOutRefs {
 public:
  explicit CheckedOutRefs(const proto::SessionId& agent);
  ~CheckedOutRefs();
  CheckedOutRefs(const CheckedOutRefs&) = delete;
  CheckedOutRefs& operator=(const CheckedOutRefs&) = delete;
  tree::RefMap& operator*() { return refs_; }
  tree::RefMap* operator->() { return &refs_; }

 private:
  proto::SessionId agent_;
  tree::RefMap refs_;
};
void put_refs(const proto::SessionId& agent, tree::RefMap refs);

// The opened app's launch arguments ask for the language `locale`
// ("pt-BR", and "pt_BR" as `underscored`).
void set_app_language(const proto::SessionId& agent, const std::string& locale, const std::string& underscored);
// Dark and large text off, no launch arguments; whether there were any.
bool reset_environment(const proto::SessionId& agent);

// The opened app stopped by itself: Crashed when a report was found, else
// Exited; no process number any more.
void mark_app_ended(const proto::SessionId& agent, bool crashed);

// The view of `entry` for the apps; `view_only_ios` says whether an iPhone
// can only be watched. The caller holds the table's lock.
device::DeviceState state_view(const DeviceEntry& entry, bool view_only_ios);

// The agent's id as devices.json and the device folder write it.
std::string agent_key(const proto::SessionId& agent);

}  // namespace devices
