// cli/daemon/devices/toolchain.h: the toolchain facts (`Toolchain`) that the
// bench check produces and every device command is made from, and the one
// runner of the Mac's developer tools (xcode-select, xcrun, plutil, curl,
// tar, adb, emulator, AXe).
//
// The runner guarantees every caller three things: the tool never reads the
// daemon's standard input; its standard output and its whole standard error
// are captured; and it never outlives its time limit: at the limit the tool
// and every process of its process group get SIGKILL. A grandchild that keeps
// a pipe open after the tool exited holds the run at most until the limit.
// It reaps only its own child, by pid, and never touches SIGCHLD.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/readiness.h"
#include "core/proto/device.h"
#include "core/proto/ids.h"
#include "core/result.h"
#include "core/runner.h"

namespace devices {

using EnvMap = std::map<std::string, std::string>;

// The toolchain facts: made once by check_device_toolchain, then shared
// read-only between the bench cache and every operation that uses them.
struct Toolchain {
  device::BenchInfo info;                             // what the apps are shown
  std::string xcode_version;                          // empty when unknown
  std::optional<std::filesystem::path> developer_dir; // what DEVELOPER_DIR names
  std::optional<std::filesystem::path> axe;           // the AXe helper that answered
  std::optional<std::filesystem::path> android_sdk;   // only with both adb and emulator
  std::optional<readiness::SimList> simulators;
  EnvMap env;                                         // the captured login environment
  std::uint64_t checked_at = 0;                       // wall-clock ms
};
using ToolchainHandle = std::shared_ptr<const Toolchain>;

// What a finished run gives. It succeeded exactly when `code` is 0.
struct ToolOutput {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error as UTF-8, invalid bytes replaced
  std::optional<int> code;  // absent when a signal ended the tool
};

// The command for `program` with the toolchain's environment (the map
// alone), DEVELOPER_DIR of the selected Xcode (winning over the map's) and
// standard input null. Nothing is looked up until it starts.
runner::Command toolchain_command(const Toolchain& toolchain, const std::string& program,
                                  std::vector<std::string> args = {});
// The same for a program given as a path.
runner::Command xcode_command(const Toolchain& toolchain, const std::filesystem::path& program,
                              std::vector<std::string> args = {});

// The first entry of PATH (of `env`, else the daemon's own) that holds `name`
// as a regular file with an execute bit.
std::optional<std::filesystem::path> toolchain_env(const EnvMap& env, std::string_view name);

// The first non-blank line of standard error, else of standard output,
// trimmed; else "no details".
std::string command_failure_text(const ToolOutput& output);

// Reads `fd` to its end (8 KiB at a time; a failed read ends it, keeping what
// was read), copying each chunk to `copy_to` when it is 0 or more. Closes
// `fd`, and `copy_to` when given.
std::string drain_pipe(int fd, int copy_to = -1);

}  // namespace devices

namespace toolchain {

// Runs `command` with `input` (when given) on its standard input, in a
// process group of its own, until it exits or `limit` passes. Fails with
// "could not run PROGRAM" and the system's reason when it cannot start, and
// with "PROGRAM did not respond in N s" at the limit (the group killed).
// Writing the input may fail quietly (the tool left without reading it).
Result<devices::ToolOutput> run(runner::Command command, const std::optional<std::string>& input,
                                std::chrono::nanoseconds limit);

// run() for app builds: both streams are also appended to `log_path` as they
// come (created 0666 before the umask when missing; "could not open PATH"
// otherwise, and nothing starts), and the build's process group is recorded
// in the agent's device entry while it runs. The caller clears it with
// devices::clear_build_proc when the run returns.
Result<devices::ToolOutput> run_with_log(runner::Command command, std::chrono::nanoseconds limit,
                                         const std::filesystem::path& log_path, const proto::SessionId& agent);

}  // namespace toolchain

namespace devices {

// The agent's build is over: no process group to kill on release.
void clear_build_proc(const proto::SessionId& agent);

}  // namespace devices
