// cli/daemon/devices/apps.h: the app on an agent's running device: opening
// it (and again), erasing its data, and a picture of the screen saved as a
// JPEG in the captures folder. Each runs tools on the calling thread and
// takes the table lock only to record what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"

namespace device {

struct AppToOpen {
  std::string id;  // bundle id or package
  std::string name;
  std::string exec;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> bundle;  // the app the system built
};
Status launch_app(const devices::ActiveDevice& d, const devices::Toolchain& t, const AppToOpen& app);
// Opens again the app last opened on the device.
Status relaunch_app(const devices::ActiveDevice& d, const devices::Toolchain& t);
Status erase_app_data(const devices::ActiveDevice& d, const devices::Toolchain& t);

struct Capture {
  std::filesystem::path path;
  std::string jpeg;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
Result<Capture> capture_screen(const devices::ActiveDevice& d, const devices::Toolchain& t);

// The app's recent log as the device buttons read it.
Result<std::string> app_log_text(const devices::ActiveDevice& d, const devices::Toolchain& t, bool all_levels);

}  // namespace device
