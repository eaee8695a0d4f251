// cli/daemon/devices/bench.h: the bench, the daemon's cache of what this
// machine offers for phones (Xcode and its license and first launch, an iOS
// simulator runtime, the Android SDK and its virtual devices, the AXe
// helper, the device models, free disk space), and the check that finds it.
//
// Two locks: the check guard makes checks run one at a time and guards no
// data; the bench lock guards the fields of BenchState and is never held
// while a tool runs. Order: check guard, then bench lock. Broadcasts happen
// after the bench lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"

namespace devices {

struct BenchState {
  std::mutex guard;  // the check guard
  std::mutex mu;     // the bench lock
  ToolchainHandle cached;                        // guarded by mu; none before the first check
  std::optional<device::Helper> helper_override; // guarded by mu: Installing, or Failed after an install
  std::optional<std::uint8_t> ios_download;      // guarded by mu: percent of a running iOS download
  std::atomic<std::uint64_t> last_refresh_ms{0}; // the last refresh an app asked for
};

// The daemon-wide bench, made empty on first use.
BenchState& bench();

// The cached toolchain, or none; copied under the bench lock.
ToolchainHandle cached_toolchain();

// Checks the toolchain (unless a check that finished while this call waited
// for the guard is fresh enough), caches the result, and when its BenchInfo
// changed logs "bench: iOS …, Android …, helper … (N ms)" and broadcasts it
// to the main desktop app. Blocks for the length of a check.
ToolchainHandle bench_info(vorod::DaemonState& daemon);

// The cached toolchain, or a check when there is none.
ToolchainHandle cached_or_check(vorod::DaemonState& daemon);

// One pass over the machine with the toolchain environment `env`. Never
// fails: every failing probe becomes a readiness value.
Toolchain check_device_toolchain(const EnvMap& env);

// The developer folder: DEVELOPER_DIR (trimmed) when it is a folder; else
// xcode-select's answer when it ends in ".app/Contents/Developer" and is a
// folder; else Xcode.app's, then Xcode-beta.app's.
std::optional<std::filesystem::path> select_developer_dir(const std::optional<std::string>& developer_dir_value,
                                                          const std::optional<std::string>& xcode_select_output);

// Whether the cached toolchain has a usable AXe helper.
bool helper_known();

// The cached toolchain when a Bench request may be answered from it: always
// without `refresh` (none before the first check), and with `refresh` when
// the previous refresh asked was less than 2000 ms ago (the time of this
// one is noted either way). None: the request needs a check.
ToolchainHandle cache_for(bool refresh);

// Queues the Bench of `toolchain` on the asking connection.
void answer(const vorod::FrameSender& reply, const Toolchain& toolchain);

// A Bench request to its end: with `install`, starts "bench-install" and
// answers nothing; otherwise answers from cache_for, or after a check.
void bench_request(const vorod::FrameSender& reply, const vorod::StateHandle& daemon, bool refresh,
                   std::optional<device::BenchInstall> install);

// Sends `info` to the main desktop app.
void announce(vorod::DaemonState& daemon, const device::BenchInfo& info);

}  // namespace devices
