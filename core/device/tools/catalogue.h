// core/device/tools/catalogue.h: the eleven voro_device_* tools as agents see
// them (name, description and input schema, in that order, no hints), and
// the rule that offers them only to sessions in a mobile app project on a
// machine with Xcode or an Android SDK. Built anew on each request.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace device::tools {

using Json = nlohmann::ordered_json;

Json string_property(std::string_view description);
Json bool_property(std::string_view description);
Json platform_property();
Json definition(std::string_view short_name, std::string_view description, Json properties,
                const std::vector<std::string>& required);

}  // namespace device::tools

namespace device {

// The eleven definitions in catalogue order.
std::vector<nlohmann::ordered_json> device_tool_definitions();

// What the offering rule reads of the machine beyond the project folder.
struct ToolchainSeen {
  // The cached toolchain check, when there is one: whether it found an
  // Xcode developer folder or an Android SDK folder.
  std::optional<bool> cached_found;
  // The Xcode developer folder for a DEVELOPER_DIR value (none when unset), or none.
  std::function<std::optional<std::filesystem::path>(const std::optional<std::string>&)> find_xcode;
  std::filesystem::path home;  // the daemon's own home, for an environment without HOME
};

// The definitions, or none: `env` is the captured login environment and
// `folder` the session's project folder (empty for no session).
std::vector<nlohmann::ordered_json> tool_list(const std::map<std::string, std::string>& env,
                                              const std::filesystem::path& folder, const ToolchainSeen& seen);

}  // namespace device
