// cli/daemon/devices/tools/offer.h: the device tools a session's listing
// gets: all of them in a mobile app project on a machine with Xcode or an
// Android SDK (the cached toolchain check when there is one, else a look at
// the file system), none otherwise.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devices {

std::vector<nlohmann::ordered_json> device_tools_for(const std::map<std::string, std::string>& env,
                                                     const std::filesystem::path& folder);

}  // namespace devices
