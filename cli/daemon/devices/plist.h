// cli/daemon/devices/plist.h: the files Xcode installs for each simulator
// device type, read for the bench's models: property lists turned into JSON
// by plutil (cached by path and modification time for the daemon's life;
// the cache lock is a leaf, never held while plutil runs), the device type
// bundles of CoreSimulator's profiles folder, and the side buttons of a
// DeviceKit chrome. Nothing here fails loudly: what cannot be read is left out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/devices/toolchain.h"
#include "core/device/models.h"

namespace toolchain {

// The property list at `path` as JSON, or none; a failed conversion is
// cached like a success until the file's modification time changes.
std::optional<nlohmann::json> read_plist(const devices::Toolchain& toolchain, const std::filesystem::path& path);

}  // namespace toolchain

namespace devices {

// One device type: identifier, name, bundle path.
struct DeviceTypeSource {
  std::string id;
  std::string name;
  std::filesystem::path bundle;
};

// The bundle's identifier and name from its Info.plist, or none.
std::optional<DeviceTypeSource> device_type_info(const Toolchain& toolchain, const std::filesystem::path& bundle);
// The iPhone and iPad bundles ("iP…") of the profiles folder, sorted by name.
std::vector<DeviceTypeSource> profile_device_types(const Toolchain& toolchain);
// The model candidate of one device type, its buttons from its chrome; none
// without a readable profile or a usable screen.
std::optional<readiness::ModelCandidate> device_type_model(const Toolchain& toolchain, const std::string& os,
                                                           const DeviceTypeSource& source);
// The side button one element of a chrome's "inputs" describes, or none.
std::optional<device::SideButton> chrome_button(const std::filesystem::path& chrome_folder, const nlohmann::json& input);
// The page size of the chrome's "IMAGE.pdf", or none.
std::optional<std::pair<float, float>> chrome_image_size(const std::filesystem::path& chrome_folder,
                                                         const std::string& image);

}  // namespace devices
