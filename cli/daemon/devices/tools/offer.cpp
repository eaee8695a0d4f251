/*
 * Decides which device tools a session may list by handing the machine's state to
 * device::tool_list, which gets the cached check, a finder for Xcode and the home folder.
 */
#include "cli/daemon/devices/tools/offer.h"

#include "cli/daemon/devices/bench.h"
#include "core/device/tools/catalogue.h"
#include "core/paths.h"

namespace devices {

std::vector<nlohmann::ordered_json> device_tools_for(const std::map<std::string, std::string>& env,
                                                     const std::filesystem::path& folder) {
  device::ToolchainSeen seen;
  // Either kit is enough; without a cached check the field keeps its default.
  if (ToolchainHandle cached = cached_toolchain()) seen.cached_found = cached->developer_dir || cached->android_sdk;
  seen.find_xcode = [](const std::optional<std::string>& developer_dir) {
    return select_developer_dir(developer_dir, std::nullopt);
  };
  seen.home = paths::home_dir();
  return device::tool_list(env, folder, seen);
}

}  // namespace devices
