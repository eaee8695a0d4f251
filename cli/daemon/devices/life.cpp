/*
 * Takes devices out of use and cleans up after them. The operations that change a device follow
 * one pattern: read and change the shared table under its mutex, let go, run the slow simulator or
 * emulator tools, then lock again if the outcome must be recorded. A simulator that destroy()
 * cannot delete goes into the table's doomed list, which retry_doomed() works through later. The
 * table's mutex is not recursive, so nothing here may call a function that locks the table while
 * holding it.
 */
#include "cli/daemon/devices/life.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/workers.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"

namespace devices {
namespace {

// The error is swallowed: if the folder cannot be made, park() merely fails to write its picture
// and carries on with the shutdown.
void make_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

ToolchainHandle toolchain_for(vorod::DaemonState& daemon) {
  if (ToolchainHandle cached = cached_toolchain()) return cached;
  return bench_info(daemon);
}

}  // namespace

// The first entry with this udid decides. An unavailable simulator counts as lost only if its
// runtime is absent from the listing; while the runtime is still listed, the simulator is kept.
bool is_lost(const readiness::SimList& listing, const std::string& udid, bool* ios_removed) {
  if (ios_removed) *ios_removed = false;
  for (const readiness::SimDevice& d : listing.devices) {
    if (d.udid != udid) continue;
    if (d.available) return false;
    for (const readiness::SimRuntime& r : listing.runtimes) {
      if (r.identifier == d.runtime) return false;
    }
    if (ios_removed) *ios_removed = true;
    return true;
  }
  return true;
}

// Works in two locked sections with the tools between them. The first copies out what the tools
// need, so the table may change while a shutdown runs.
void park(const proto::SessionId& agent, const ToolchainHandle& toolchain, proto::LivePhase phase) {
  std::string id;
  device::Platform platform = device::Platform::Ios;
  std::optional<Frame> frame;
  std::int32_t pid = 0;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry* e = find(t, agent);
    if (!e || e->device_id.empty()) return;
    if (std::optional<StreamHandle> stream = std::exchange(e->stream, std::nullopt)) stream->halt();
    e->phase = phase;
    e->changed = true;
    id = e->device_id;
    platform = e->platform;
    frame = e->frame;
    // Taking the pid out leaves 0 behind, so a later call cannot stop the same process id again.
    pid = std::exchange(e->emulator_pid, 0);
    save(t);
  }
  if (frame && frame->jpeg) {
    make_dir(dir(agent));
    std::ofstream(dir(agent) / "park.jpg", std::ios::binary | std::ios::trunc) << *frame->jpeg;
  }
  if (platform == device::Platform::Android) {
    android::stop_emulator(pid);
  } else if (toolchain) {
    if (Status down = ios::shutdown_simulator(*toolchain, id); !down) {
      vorod::log("bench: the device of " + agent.short_id() + " did not shut down: " + down.error().text());
    }
  }
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // Looked up afresh, because the pointer from the first section means nothing once that lock was
  // released.
  DeviceEntry& e = entry(t, agent);
  e.changed = true;
  if (e.app) e.app->pid = 0;
}

// After this the table no longer names the device, so the caller holds the only record of it and
// must get rid of it. An entry without a device gives an empty id, which destroy() ignores.
std::optional<Detached> detach(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry* e = find(t, agent);
  if (!e) return std::nullopt;
  if (std::optional<StreamHandle> stream = std::exchange(e->stream, std::nullopt)) stream->halt();
  Detached d{std::exchange(e->device_id, std::string()), e->platform, std::exchange(e->emulator_pid, 0)};
  e->phase = proto::LivePhase::Empty;
  e->model.reset();
  e->model_text.clear();
  e->app.reset();
  e->frame.reset();
  e->changed = true;
  save(t);
  return d;
}

void destroy(vorod::DaemonState& daemon, device::Platform platform, const std::string& id,
             std::int32_t emulator_pid) {
  if (id.empty()) return;
  if (platform == device::Platform::Android) {
    android::stop_emulator(emulator_pid);
    return;
  }
  ToolchainHandle t = toolchain_for(daemon);
  (void)ios::shutdown_simulator(*t, id);
  // Only the deletion counts; the result of the shutdown before it is dropped.
  Status deleted = ios::delete_simulator(*t, id);
  if (deleted) return;
  vorod::log("bench: simulator " + id + " stays to be deleted later: " + deleted.error().text());
  DeviceTable& table_ = table();
  std::lock_guard<std::mutex> lock(table_.mu);
  SavedDev doomed;
  doomed.platform = "ios";
  doomed.udid = id;
  table_.doomed.push_back(std::move(doomed));
  save(table_);
}

// Empties the doomed list under the lock and works on its own copy. What must stay is appended at
// the end, not assigned, so entries that destroy() adds meanwhile survive.
void retry_doomed(vorod::DaemonState& daemon, const std::optional<readiness::SimList>& listing) {
  std::vector<SavedDev> work;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    work = std::exchange(t.doomed, {});
  }
  std::vector<SavedDev> kept;
  ToolchainHandle toolchain;
  for (SavedDev& d : work) {
    // Fetched on the first entry only, so an empty list costs no toolchain check.
    if (!toolchain) toolchain = toolchain_for(daemon);
    if (d.platform != "ios") {
      // The pid comes from a saved record, so the process is stopped only once it is recognised as
      // our own. The entry is dropped either way.
      if (android::is_own_emulator(d, *toolchain)) android::stop_emulator(static_cast<std::int32_t>(d.emulator_pid));
      continue;
    }
    // Without a listing nobody can tell whether the simulator still exists, so it waits for the
    // next round.
    if (!listing) {
      kept.push_back(std::move(d));
      continue;
    }
    bool listed = false;
    for (const readiness::SimDevice& s : listing->devices) listed = listed || s.udid == d.udid;
    if (!listed) continue;
    vorod::log("bench: deleting simulator " + d.udid + " of an agent that no longer exists");
    (void)ios::shutdown_simulator(*toolchain, d.udid);
    if (!ios::delete_simulator(*toolchain, d.udid)) kept.push_back(std::move(d));
  }
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (SavedDev& d : kept) t.doomed.push_back(std::move(d));
  save(t);
}

void prune_molds(vorod::DaemonState& daemon, const readiness::SimList& listing) {
  std::vector<std::string> removed_ios;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const std::size_t before = t.goldens.size();
    for (auto it = t.goldens.begin(); it != t.goldens.end();) {
      bool ios_removed = false;
      if (!is_lost(listing, it->second, &ios_removed)) {
        ++it;
        continue;
      }
      // A mold that is merely unlisted has nothing left to delete; only those whose runtime went
      // are passed on.
      if (ios_removed) removed_ios.push_back(it->second);
      it = t.goldens.erase(it);
    }
    if (t.goldens.size() != before) save(t);
  }
  // Runs after the lock is released, because destroy() locks the table itself when a deletion
  // fails.
  for (const std::string& udid : removed_ios) {
    vorod::log("bench: deleting mold " + udid + ", whose iOS was removed from Xcode");
    destroy(daemon, device::Platform::Ios, udid, 0);
  }
}

// An agent with neither a saved record nor a table entry needs no thread; only its retirement is
// noted. Otherwise the thread holds its own copy of the handle, which keeps the daemon state alive
// until forget() returns.
void release(const vorod::StateHandle& daemon, const proto::SessionId& agent, bool retire) {
  const Saved saved = load();
  if (!saved.agents.count(agent_key(agent))) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!find(t, agent)) {
      if (retire) t.retired.insert(agent);
      return;
    }
  }
  (void)vorod::start_detached("device-forget", [daemon, agent, retire] { forget(daemon, agent, retire); });
}

namespace {

// Allocated once and never freed, so threads still running at process exit can lock it.
std::mutex& bound_mu() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// Weak, so this binding does not prolong the daemon's life. Hold bound_mu() while using the
// reference.
std::weak_ptr<vorod::DaemonState>& bound() {
  static auto* w = new std::weak_ptr<vorod::DaemonState>();
  return *w;
}

}  // namespace

void bind_daemon(const vorod::StateHandle& daemon) {
  std::lock_guard<std::mutex> lock(bound_mu());
  bound() = daemon;
}

// Does nothing once the daemon is gone, not even noting the retirement. The lock covers only the
// copying of the handle.
void release(const proto::SessionId& agent, bool retire) {
  vorod::StateHandle daemon;
  {
    std::lock_guard<std::mutex> lock(bound_mu());
    daemon = bound().lock();
  }
  if (daemon) release(daemon, agent, retire);
}

}  // namespace devices
