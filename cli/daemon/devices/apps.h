// cli/daemon/devices/apps.h: the app on an agent's running device: opening
// it (and again) and erasing its data. Each runs tools on the calling thread and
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

}  // namespace device
