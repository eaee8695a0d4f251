// cli/daemon/devices/install.h: what the bench installs when the user asks:
// the AXe helper (downloaded, checked against the release's length and
// SHA-256, unpacked into tools/axe/1.8.0 of the home) and the iOS simulator
// platform of the selected Xcode (xcodebuild -downloadPlatform iOS, with its
// progress announced). Each runs to its end on its "bench-install" thread;
// the outcome reaches the apps through the bench state, the log and a
// re-check.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/channel.h"
#include "core/proto/device.h"

namespace devices {

void bench_install(const vorod::StateHandle& daemon, device::BenchInstall install);

// Records the iOS download's progress (none when `active` is false) and
// announces the cached bench with it to the main desktop app.
void set_ios_download(vorod::DaemonState& daemon, bool active, std::uint8_t percent);

}  // namespace devices

namespace download {

// A reader thread's body: the pipe's bytes cut into lines at every "\r" and
// "\n", each sent as UTF-8 (invalid bytes replaced); ends at the pipe's end,
// a read error or a closed channel, and closes the pipe.
void read_lines(int fd, Channel<std::string>& lines);

}  // namespace download
