// core/device/readiness.h: turning what the toolchain check found into the
// bench's readiness values, and the small text readers it and the installs
// rely on: the simulator tool's JSON list, versions, download percentages,
// AVD names, the quoted xcodebuild command and the AXe helper's places.
// Everything here is pure: no process is started and no file is read. The
// texts are fixed English; agents and logs receive them as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/proto/device.h"
#include "core/result.h"

namespace readiness {

struct SimRuntime {
  std::string identifier;
  std::string name;
  std::string version;
  std::string platform;
  std::vector<std::string> supported_device_types;
  bool available = false;  // a missing "isAvailable" counts as unavailable
};

struct SimDeviceType {
  std::string identifier;
  std::string name;
  std::string bundle_path;
  std::string product_family;
};

struct SimDevice {
  std::string udid;
  std::string name;
  std::string state;
  std::string runtime;  // the key the device is listed under
  std::string device_type;
  bool available = true;  // a missing "isAvailable" counts as available
};

// `xcrun simctl list -j devices runtimes devicetypes`, in the order of its text.
struct SimList {
  std::vector<SimRuntime> runtimes;
  std::vector<SimDeviceType> device_types;
  std::vector<SimDevice> devices;
};

// The list from the JSON text, or the reader's error. Missing or wrongly
// typed parts read as empty.
Result<SimList> parse_sim_json(std::string_view text);

// The list after the list command ran to its end (`code` none: a signal
// ended it), or the readiness that says why there is none: License, or
// Broken with its detail.
std::variant<SimList, device::IosReadiness> read_sim_list(const std::optional<std::filesystem::path>& developer_dir,
                                                          std::optional<int> code, std::string_view out,
                                                          std::string_view err);

// The available runtime of platform "iOS" with the greatest version (the
// later one of equals); none when there is none.
std::optional<SimRuntime> latest_ios_runtime(const SimList& list);

// Dot-separated unsigned 32-bit numbers compared one by one (a part that is
// empty, holds anything but digits after an optional "+", or overflows reads
// 0); a prefix of a longer list is the smaller. Negative, 0 or positive.
int compare_versions(std::string_view a, std::string_view b);

// developer_dir + "/usr/bin/xcodebuild" as one shell word.
std::string xcodebuild_text(const std::optional<std::filesystem::path>& developer_dir);

// The first word that, past its leading "v"s, starts with a digit and holds
// a ".": that remainder.
std::optional<std::string> version_in(std::string_view text);

// The last word ending in "%" as a whole percent limited to 0..100.
std::optional<std::uint8_t> download_percent(std::string_view line);

// The trimmed lines that are not blank and hold neither a space nor "|".
std::vector<std::string> avd_names(std::string_view text);

// home/tools/axe/1.8.0.
std::filesystem::path helper_dir(const std::filesystem::path& home);

// Where to look for the AXe helper, in order: the configured path (left out
// when blank), the helper folder's "axe", then the usual install folders as
// `usual` gives them (device::host's two places).
std::vector<std::filesystem::path> axe_candidates(std::optional<std::string_view> configured,
                                                  const std::filesystem::path& home,
                                                  const std::vector<std::filesystem::path>& usual);

// What an agent is told about an iPhone it cannot have; none when it can
// (Ready) or nothing is known yet (Unknown).
std::optional<std::string> agent_text(const device::IosReadiness& ios);
std::optional<std::string> agent_text(const device::AndroidReadiness& android);

}  // namespace readiness
