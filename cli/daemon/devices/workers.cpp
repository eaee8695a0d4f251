/*
 * Carries agents' devices through the daemon's life: adopting saved ones at start, collecting
 * logs, parking for memory, tidying, forgetting an agent and shutting down at exit. The shared
 * state is the device table behind its mutex. Functions copy or mark what they need under that
 * lock, release it for slow device commands, then lock again to record the result. Log collection
 * runs as a pair: a pick sets a flag on the entry, and finishing clears it. Where an agent's
 * operation lock is also taken, it comes before the table's lock.
 */
#include "cli/daemon/devices/workers.h"

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/life.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/android_text.h"
#include "core/times.h"
#include "cli/daemon/runtime/detached.h"

namespace devices {

// Called for what the check does on the way; its answer is dropped.
void probe_bench(const std::function<BenchHandle()>& bench_info) { (void)bench_info(); }

void start_bench_probe(std::function<BenchHandle()> bench_info) {
  (void)vorod::start_detached("bench-probe", [bench_info = std::move(bench_info)] { probe_bench(bench_info); });
}

// Picks and marks under one lock, so two callers can't choose the same agent. Each picked agent
// must reach finish_one, or its flag stays set and it is not picked again. The running callback is
// called with the table locked and must not lock it itself.
std::vector<proto::SessionId> pick_log_collections(
    DeviceTable& table, std::uint64_t now,
    const std::function<bool(const proto::SessionId&, const DeviceEntry&)>& running) {
  std::vector<proto::SessionId> picked;
  std::lock_guard<std::mutex> lock(table.mu);
  for (auto& [agent, entry] : table.entries) {
    if (entry.collecting_logs || !running(agent, entry)) continue;
    // A clock that stepped back counts as no time passed, since the unsigned subtraction would
    // wrap to a huge number. With a last pick at 10000, a look at 14999 gives 4999 and is skipped;
    // one at 15000 gives 5000 and is picked.
    const std::uint64_t since = now > entry.logs_picked_at_ms ? now - entry.logs_picked_at_ms : 0;
    if (since <= 4999) continue;
    entry.logs_picked_at_ms = now;
    entry.collecting_logs = true;
    picked.push_back(agent);
  }
  return picked;
}

namespace {

void finish_one(DeviceTable& table, const proto::SessionId& agent) {
  std::lock_guard<std::mutex> lock(table.mu);
  DeviceEntry& e = entry(table, agent);
  e.collecting_logs = false;
  e.changed = true;
}

}  // namespace

// Releases each agent as soon as its own read ends, so a slow device doesn't keep the earlier ones
// marked. An agent without an active device is released too.
void collect_device_logs(DeviceTable& table, const std::vector<proto::SessionId>& agents, const BenchHandle& bench,
                         const LogOps& ops) {
  for (const proto::SessionId& agent : agents) {
    // The collector takes the table's lock itself around its own reads and
    // writes; none is held here while a log is read.
    if (std::optional<ActiveDevice> device = ops.active_of(agent, bench)) ops.collect_logs(*device, 0);
    finish_one(table, agent);
  }
}

void finish_log_collections(DeviceTable& table, const std::vector<proto::SessionId>& agents) {
  for (const proto::SessionId& agent : agents) finish_one(table, agent);
}

// Takes agents already marked by pick_log_collections and sees that the marks are cleared on every
// path. The thread holds the table by reference, so the table must outlive it.
void start_log_collection(DeviceTable& table, std::vector<proto::SessionId> agents, BenchHandle bench, LogOps ops) {
  if (agents.empty()) return;
  if (bench) {
    // Shared rather than moved into the thread, so the list can be taken back when the thread
    // doesn't start.
    auto shared = std::make_shared<std::vector<proto::SessionId>>(std::move(agents));
    Status started = vorod::start_detached("device-logs", [&table, shared, bench, ops = std::move(ops)] {
      collect_device_logs(table, *shared, bench, ops);
    });
    if (started) return;
    agents = std::move(*shared);
  }
  // Reached without a bench or without a thread: nothing is read, but the marks are cleared so a
  // later pick can try again.
  finish_log_collections(table, agents);
}

void shut_down(const ShutdownOrder& order, const ShutdownOps& ops) {
  if (order.kind == ShutdownOrder::Kind::AndroidEmulator) {
    ops.stop_emulator(order.pid);
    return;
  }
  (void)ops.shutdown_simulator(order.bench, order.device_id);
}

// Runs each order on its own thread and returns how many finished within the patience, which may
// be fewer than were started.
std::size_t shut_down_all(std::vector<ShutdownOrder> orders, ShutdownOps ops, std::chrono::milliseconds patience) {
  // Shared with the threads, which may outlast the wait.
  auto finished = std::make_shared<std::atomic<std::size_t>>(0);
  auto shared_ops = std::make_shared<const ShutdownOps>(std::move(ops));
  std::size_t started = 0;
  for (ShutdownOrder& order : orders) {
    Status ok = vorod::start_detached("device-shutdown", [order = std::move(order), shared_ops, finished] {
      shut_down(order, *shared_ops);
      finished->fetch_add(1);
    });
    if (ok) ++started;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Waits for started threads only: with three orders and one failed start, the loop ends once two
  // have finished, or at the deadline.
  while (finished->load() < started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return finished->load();
}

namespace {

ToolchainHandle toolchain_of(vorod::DaemonState& daemon) {
  if (ToolchainHandle cached = cached_toolchain()) return cached;
  return bench_info(daemon);
}

// A phase alone can be stale for Android, so its emulator process must also be alive; for iOS the
// phase and a device id are enough.
bool up(const DeviceEntry& e) {
  const bool phase = e.phase == proto::LivePhase::Starting || e.phase == proto::LivePhase::Live;
  if (!phase || e.device_id.empty()) return false;
  return e.platform != device::Platform::Android || procs::alive(e.emulator_pid);
}

}  // namespace

// Parks only idle devices. The operation lock is tried, not waited for, and is held while park
// runs so no other operation starts in between.
void park_for_memory(const vorod::StateHandle& daemon, const std::vector<proto::SessionId>& agents) {
  ToolchainHandle t = toolchain_of(*daemon);
  for (const proto::SessionId& agent : agents) {
    std::shared_ptr<std::mutex> op = op_lock_of(agent);
    std::unique_lock<std::mutex> held(*op, std::try_to_lock);
    if (!held) continue;  // someone uses the device
    vorod::log("bench: shutting down the device of " + agent.short_id() + " to save memory");
    park(agent, t, proto::LivePhase::Parked);
  }
}

// Fills in the goldens and doomed devices before returning, but adopts the agents' devices on a
// thread, because that asks the device tools and can be slow.
void restore(const vorod::StateHandle& daemon) {
  bind_daemon(daemon);
  Saved saved = load();
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.goldens = saved.goldens;
    t.doomed = saved.doomed;
  }
  if (saved.agents.empty() && saved.doomed.empty()) return;
  auto agents = std::make_shared<std::map<std::string, SavedDev>>(std::move(saved.agents));
  (void)vorod::start_detached("device-adopt", [daemon, agents] { adopt_saved(daemon, *agents); });
}

// Works in three steps: question the tools without the lock, rebuild the entries under it, then
// stop emulators and retry doomed devices after releasing it.
void adopt_saved(const vorod::StateHandle& daemon, const std::map<std::string, SavedDev>& saved) {
  ToolchainHandle t = bench_info(*daemon);
  // Empty means the simulators could not be listed, which is kept apart from a list that lacks a
  // device.
  std::optional<readiness::SimList> listing;
  if (t->info.ios.is<device::IosReadiness::Ready>()) {
    if (Result<readiness::SimList> listed = ios::list_simulators(*t)) listing = std::move(*listed);
  }
  struct Ours {
    std::optional<android::ScreenSize> size;
  };
  // Holds the saved agents whose emulator was confirmed as their own; the size stays empty when
  // the screen could not be measured.
  std::map<std::string, Ours> ours;
  for (const auto& [key, dev] : saved) {
    if (!android::is_own_emulator(dev, *t)) continue;
    Ours o;
    Result<android::ScreenSize> size = android::screen_size(*t, "emulator-" + std::to_string(dev.port));
    if (size) o.size = *size;
    ours.emplace(key, o);
  }
  if (listing) prune_molds(*daemon, *listing);
  std::vector<std::int32_t> to_stop;
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    for (const auto& [key, dev] : saved) {
      std::optional<proto::SessionId> agent = proto::SessionId::parse(key);
      if (!agent) continue;
      // The session is gone, so its device joins the doomed list, which retry_doomed works through
      // at the end.
      if (!vorod::session(*daemon, *agent)) {
        table_.doomed.push_back(dev);
        continue;
      }
      const bool android_dev = dev.platform == "android";
      bool is_up = false;
      if (!android_dev) {
        if (listing) {
          const readiness::SimDevice* found = nullptr;
          for (const readiness::SimDevice& s : listing->devices) {
            if (s.udid == dev.udid) found = &s;
          }
          // A simulator missing from a successful listing gets no entry. When the listing itself
          // failed, the entry is still made, but as Closed.
          if (!found) continue;
          is_up = found->state == "Booted";
        }
      } else if (ours.count(key)) {
        is_up = true;
      } else if (procs::alive(static_cast<std::int32_t>(dev.emulator_pid))) {
        to_stop.push_back(static_cast<std::int32_t>(dev.emulator_pid));
      }
      std::optional<device::DeviceModel> model;
      for (const device::DeviceModel& m : t->info.models) {
        const bool match = android_dev ? (m.platform == device::Platform::Android && (m.name == dev.model || m.id == dev.avd))
                                       : (m.platform == device::Platform::Ios && m.id == dev.model);
        if (match) {
          model = m;
          break;
        }
      }
      // The measured screen replaces the model's own figures, so points and scale match the
      // emulator that is really running.
      if (android_dev && model) {
        auto found = ours.find(key);
        if (found != ours.end() && found->second.size) {
          const android::ScreenSize& size = *found->second.size;
          model->points = {android::points_of(size.width, size.scale), android::points_of(size.height, size.scale)};
          model->scale = size.scale;
        }
      }
      DeviceEntry& e = entry(table_, *agent);
      e.platform = android_dev ? device::Platform::Android : device::Platform::Ios;
      e.device_id = android_dev ? "emulator-" + std::to_string(dev.port) : dev.udid;
      e.model = model;
      e.model_text = dev.model;
      e.os = dev.os;
      e.runtime = dev.runtime;
      e.avd = dev.avd;
      e.port = dev.port;
      if (android_dev && is_up) {
        e.emulator_pid = static_cast<std::int32_t>(dev.emulator_pid);
        e.phase = proto::LivePhase::Live;
      } else {
        e.emulator_pid = 0;
        e.phase = is_up ? proto::LivePhase::Live : proto::LivePhase::Closed;
      }
      const std::string& app_id = android_dev ? dev.package : dev.app;
      if (!app_id.empty()) {
        AppRecord app;
        app.id = app_id;
        // Falls back from the saved name to the executable, then to the last part of the id:
        // "com.example.shop" gives "shop", and an id without a dot is used whole.
        app.name = !dev.app_name.empty() ? dev.app_name
                   : !dev.exec.empty()   ? dev.exec
                                         : app_id.substr(app_id.rfind('.') == std::string::npos ? 0 : app_id.rfind('.') + 1);
        app.exec = dev.exec;
        if (!dev.app_path.empty()) app.path = dev.app_path;
        app.launched_at = dev.launched_at ? dev.launched_at : times::now_ms();
        e.app = std::move(app);
      }
      e.log_cursor = dev.log_cursor;
      e.log_seen = dev.log_seen;
      e.log_errors = dev.log_errors;
      e.changed = true;
    }
    save(table_);
  }
  for (std::int32_t pid : to_stop) android::stop_emulator(pid);
  retry_doomed(*daemon, listing);
}

// Tells whether bench_tidy could have work, from the table alone and without running a device
// command. Doomed Android devices don't count, as bench_tidy retries only when an iOS one is
// waiting.
bool bench_tidy_due() {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const SavedDev& d : t.doomed) {
    if (d.platform == "ios") return true;
  }
  for (const auto& [agent, e] : t.entries) {
    if (e.phase == proto::LivePhase::Missing && e.device_id.empty()) return true;
  }
  return false;
}

// Retries doomed devices once iOS is ready, then moves entries from Missing to Empty when their
// platform's tools have become ready. An entry that already has a device id keeps its phase.
void bench_tidy(const vorod::StateHandle& daemon) {
  ToolchainHandle t = cached_toolchain();
  if (t && t->info.ios.is<device::IosReadiness::Ready>()) {
    bool doomed_iphone = false;
    {
      DeviceTable& table_ = table();
      std::lock_guard<std::mutex> lock(table_.mu);
      for (const SavedDev& d : table_.doomed) doomed_iphone = doomed_iphone || d.platform == "ios";
    }
    if (doomed_iphone) {
      Result<readiness::SimList> listed = ios::list_simulators(*t);
      retry_doomed(*daemon, listed ? std::optional<readiness::SimList>(std::move(*listed)) : std::nullopt);
    }
  }
  DeviceTable& table_ = table();
  std::lock_guard<std::mutex> lock(table_.mu);
  for (auto& [agent, e] : table_.entries) {
    if (e.phase != proto::LivePhase::Missing || !e.device_id.empty() || !t) continue;
    const bool ready = e.platform == device::Platform::Ios ? t->info.ios.is<device::IosReadiness::Ready>()
                                                           : t->info.android.is<device::AndroidReadiness::Ready>();
    if (!ready) continue;
    e.phase = proto::LivePhase::Empty;
    e.changed = true;
  }
}

// The order matters: kill the build, wait for the running operation, read the saved udid, drop the
// entry and save, then destroy the device and delete the folder.
void forget(const vorod::StateHandle& daemon, const proto::SessionId& agent, bool retire) {
  std::shared_ptr<std::mutex> op;
  std::optional<int> build;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (DeviceEntry* e = find(t, agent)) {
      op = e->op_lock;
      build = e->build_proc;
    }
  }
  // A negative pid signals the whole process group. The guard matters because 0 would hit the
  // daemon's own group and -1 every process it may signal.
  if (build && *build > 1) ::kill(-*build, SIGKILL);
  std::unique_lock<std::mutex> held;
  // Waits for whoever is using the device. The shared pointer keeps the mutex alive after the
  // entry holding it is erased.
  if (op) held = std::unique_lock<std::mutex>(*op);
  // Read before the save below rewrites the file, to cover an agent whose simulator is on record
  // but has no entry in the table.
  std::string saved_udid;
  {
    const Saved saved = load();
    auto found = saved.agents.find(agent_key(agent));
    if (found != saved.agents.end()) saved_udid = found->second.udid;
  }
  std::optional<DeviceEntry> removed;
  {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (retire) t.retired.insert(agent);
    auto found = t.entries.find(agent);
    if (found != t.entries.end()) {
      // Moved out so that the stream can be halted and the device destroyed after the lock is
      // released.
      removed = std::move(found->second);
      t.entries.erase(found);
    }
    save(t);
  }
  if (removed && !removed->device_id.empty()) {
    if (removed->stream) removed->stream->halt();
    destroy(*daemon, removed->platform, removed->device_id, removed->emulator_pid);
  } else if (!saved_udid.empty()) {
    destroy(*daemon, device::Platform::Ios, saved_udid, 0);
  }
  std::error_code ec;
  // The error code overload keeps a failed delete from throwing; the failure is ignored.
  std::filesystem::remove_all(dir(agent), ec);
}

// Gathers the orders under the lock, runs them in parallel, kills emulators that remain, then
// records which are gone. Without a cached toolchain it stops the streams and does nothing more.
void shutdown_all(vorod::DaemonState& daemon) {
  (void)daemon;
  stop_streams();
  ToolchainHandle t = cached_toolchain();
  if (!t) return;
  std::vector<ShutdownOrder> orders;
  {
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    for (const auto& [agent, e] : table_.entries) {
      // An emulator that runs is stopped in any phase: a boot that failed
      // after the start leaves one running.
      const bool android_dev = e.platform == device::Platform::Android;
      if (android_dev ? !procs::alive(e.emulator_pid) : !up(e)) continue;
      ShutdownOrder order;
      order.device_id = e.device_id;
      order.pid = e.emulator_pid;
      order.kind = android_dev ? ShutdownOrder::Kind::AndroidEmulator : ShutdownOrder::Kind::IosSimulator;
      order.bench = t;
      orders.push_back(std::move(order));
    }
  }
  ShutdownOps ops;
  ops.stop_emulator = [](std::int32_t pid) { android::stop_emulator(pid); };
  ops.shutdown_simulator = [](const BenchHandle& bench, const std::string& id) {
    return ios::shutdown_simulator(*bench, id);
  };
  // The pids are copied first because the orders are moved away by the next call.
  std::vector<std::int32_t> emulators;
  for (const ShutdownOrder& o : orders) {
    if (o.kind == ShutdownOrder::Kind::AndroidEmulator) emulators.push_back(o.pid);
  }
  (void)shut_down_all(std::move(orders), std::move(ops));
  // The daemon exits next: an emulator that outlived its SIGTERM would be
  // left to no one, so it gets SIGKILL now rather than after its own wait.
  for (std::int32_t pid : emulators) {
    if (procs::alive(pid)) ::kill(-pid, SIGKILL);
  }
  // Gives each killed emulator up to 50 waits of 10 ms, about half a second, so that its pid reads
  // as dead below.
  for (std::int32_t pid : emulators) {
    for (int i = 0; i < 50 && procs::alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DeviceTable& table_ = table();
  std::lock_guard<std::mutex> lock(table_.mu);
  for (auto& [agent, e] : table_.entries) {
    // Only a dead emulator's pid is cleared; one still alive stays in the saved state for the next
    // start to find.
    if (e.emulator_pid != 0 && !procs::alive(e.emulator_pid)) e.emulator_pid = 0;
  }
  save(table_);
}

}  // namespace devices
