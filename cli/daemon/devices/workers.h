// cli/daemon/devices/workers.h: the short-lived threads that keep slow device
// work off the threads that ask for it. `bench-probe` refreshes the cached
// bench ahead of use, `device-logs` reads the new log entries of the agents'
// running devices for the tick, and `device-shutdown` shuts one device down.
// Each body calls only the few operations of the device runtime it is given;
// how a device is found, read or stopped is the runtime's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace devices {

using BenchHandle = ToolchainHandle;

struct LogOps {
  // The agent's running device; none when it has none or its process is gone.
  std::function<std::optional<ActiveDevice>(const proto::SessionId&, const BenchHandle&)> active_of;
  // Reads the entries that follow the record's reading state, none older than
  // `since` (0: no bound), and marks the record for the apps.
  std::function<void(const ActiveDevice&, std::uint64_t since)> collect_logs;
};

// The body of `bench-probe`: computing the bench fills the runtime's cache,
// which is all the probe is for.
void probe_bench(const std::function<BenchHandle()>& bench_info);
// Starts it on a detached thread; a thread that cannot start is let go.
void start_bench_probe(std::function<BenchHandle()> bench_info);

// The entries whose log collection is due at `now`, in table order: the
// runtime counts their device as running, no collection holds them, and
// their last pick lies more than 4,999 ms back. Each is stamped and held.
std::vector<proto::SessionId> pick_log_collections(
    DeviceTable& table, std::uint64_t now,
    const std::function<bool(const proto::SessionId&, const DeviceEntry&)>& running);

// The body of `device-logs`: each agent's new entries in turn, and its
// collection released (and its view marked for the apps) whatever happened.
void collect_device_logs(DeviceTable& table, const std::vector<proto::SessionId>& agents, const BenchHandle& bench,
                         const LogOps& ops);

// Releases the agents' collections without reading anything.
void finish_log_collections(DeviceTable& table, const std::vector<proto::SessionId>& agents);

// The tick's hand-off of what it picked: one `device-logs` thread for all of
// them when a bench is cached; without one, or when no thread starts, their
// collections are released at once so that none stays held.
void start_log_collection(DeviceTable& table, std::vector<proto::SessionId> agents, BenchHandle bench, LogOps ops);

// What the runtime's shutdown hands to one `device-shutdown` thread.
struct ShutdownOrder {
  enum class Kind : std::uint8_t { IosSimulator = 0, AndroidEmulator = 1 };
  std::string device_id;  // a simulator's identifier
  std::int32_t pid = 0;   // an emulator's process
  Kind kind = Kind::IosSimulator;
  BenchHandle bench;
};

struct ShutdownOps {
  std::function<void(std::int32_t pid)> stop_emulator;
  std::function<Status(const BenchHandle&, const std::string& device_id)> shutdown_simulator;
};

// The body of `device-shutdown`. A simulator that does not shut down is not
// reported: the waiting starter goes on without it.
void shut_down(const ShutdownOrder& order, const ShutdownOps& ops);

// One `device-shutdown` thread per order, all at once, then a wait until all
// have finished, checked every 20 ms and given up after `patience`. Orders
// whose thread cannot start are dropped. Returns how many finished in time.
std::size_t shut_down_all(std::vector<ShutdownOrder> orders, ShutdownOps ops,
                          std::chrono::milliseconds patience = std::chrono::seconds(5));

// The body of "device-policy": parks each agent's device (phase Parked)
// whose op_lock is free at once; a busy one is skipped.
void park_for_memory(const vorod::StateHandle& daemon, const std::vector<proto::SessionId>& agents);

// At daemon start: the molds and doomed devices of devices.json into the
// table, and "device-adopt" started when the file names agents or doomed.
void restore(const vorod::StateHandle& daemon);
// The body of "device-adopt": rebuilds the records of the agents that still
// exist, moves the others to doomed, and tidies.
void adopt_saved(const vorod::StateHandle& daemon, const std::map<std::string, SavedDev>& saved);

// The bench's tidying after an answer: the doomed iPhones retried when iOS
// is ready, and devices that missed their toolchain made ready to try again.
void bench_tidy(const vorod::StateHandle& daemon);
// Whether bench_tidy has anything to do.
bool bench_tidy_due();

// The body of "device-forget".
void forget(const vorod::StateHandle& daemon, const proto::SessionId& agent, bool retire);

// At `voro stop`: streams stopped, every running device shut down (up to 5 s
// in all), and the table saved.
void shutdown_all(vorod::DaemonState& daemon);

}  // namespace devices
