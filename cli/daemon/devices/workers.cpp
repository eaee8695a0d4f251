#include "cli/daemon/devices/workers.h"

#include <signal.h>

#include <atomic>
#include <thread>
#include <utility>

#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"

namespace devices {

void probe_bench(const std::function<BenchHandle()>& bench_info) { (void)bench_info(); }

void start_bench_probe(std::function<BenchHandle()> bench_info) {
  (void)vorod::start_detached("bench-probe", [bench_info = std::move(bench_info)] { probe_bench(bench_info); });
}

std::vector<proto::SessionId> pick_log_collections(
    DeviceTable& table, std::uint64_t now,
    const std::function<bool(const proto::SessionId&, const DeviceEntry&)>& running) {
  std::vector<proto::SessionId> picked;
  std::lock_guard<std::mutex> lock(table.mu);
  for (auto& [agent, entry] : table.entries) {
    if (entry.collecting_logs || !running(agent, entry)) continue;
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

void start_log_collection(DeviceTable& table, std::vector<proto::SessionId> agents, BenchHandle bench, LogOps ops) {
  if (agents.empty()) return;
  if (bench) {
    auto shared = std::make_shared<std::vector<proto::SessionId>>(std::move(agents));
    Status started = vorod::start_detached("device-logs", [&table, shared, bench, ops = std::move(ops)] {
      collect_device_logs(table, *shared, bench, ops);
    });
    if (started) return;
    agents = std::move(*shared);
  }
  finish_log_collections(table, agents);
}

void shut_down(const ShutdownOrder& order, const ShutdownOps& ops) {
  if (order.kind == ShutdownOrder::Kind::AndroidEmulator) {
    ops.stop_emulator(order.pid);
    return;
  }
  (void)ops.shutdown_simulator(order.bench, order.device_id);
}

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
  while (finished->load() < started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return finished->load();
}

}  // namespace devices

namespace android {
namespace {

// A zombie has ended; only its parent's wait is missing.
bool alive(std::int32_t pid) {
  if (pid < 2 || ::kill(pid, 0) != 0) return false;
  const auto fields = procs::stat_fields(pid);
  return !fields || fields->empty() || (*fields)[0] != "Z";
}

}  // namespace

void stop_emulator(std::int32_t pid, std::chrono::milliseconds patience) {
  if (!alive(pid)) return;
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (alive(pid)) ::kill(-pid, SIGKILL);
}

}  // namespace android
