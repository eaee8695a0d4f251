// core/device/models.h: the phone frames the bench offers (`DeviceModel`),
// built from what the toolchain check read: a simulator device type's
// property lists (as JSON) and its frame artwork's description, or an
// Android virtual device's configuration; the iOS models that fit the
// runtime in use, in their fixed order; and the model a request names.
// Pure computation; reading the files is the daemon's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/device.h"

namespace readiness {

// An iOS model with the runtime versions (lowest, highest) its device type
// is made for by default.
struct ModelCandidate {
  device::DeviceModel model;
  std::optional<std::pair<std::string, std::string>> range;
};

// The model of one simulator device type; none without a usable scale and
// screen size. `buttons` stays empty: the caller reads them from the chrome.
std::optional<device::DeviceModel> ios_model(const std::string& id, const std::string& name, const std::string& os,
                                             const nlohmann::json& profile, const nlohmann::json* capabilities,
                                             const nlohmann::json* chrome);
std::optional<device::Cutout> cutout_of(const nlohmann::json& profile);
std::optional<std::pair<std::string, std::string>> runtime_range(const nlohmann::json& profile);

// The candidates made for `runtime_version` (or, without one, for the
// greatest lowest version among them), iPhones before iPads, newest first,
// then by name.
std::vector<device::DeviceModel> ios_models(std::vector<ModelCandidate> candidates,
                                            const std::optional<std::string>& runtime_version);

device::DeviceModel android_model(const std::string& avd, const std::map<std::string, std::string>& config);
std::string android_os(std::uint32_t level);

// The page size of a PDF from its first "/MediaBox"; none without one.
std::optional<std::pair<float, float>> pdf_size(std::span<const std::uint8_t> bytes);

}  // namespace readiness

namespace device {

// The model of `platform` that `requested` names (by name, then id, exactly;
// then a name beginning with it; then one containing it), or without a
// request the first "iPhone … Pro", else the first of the platform.
std::optional<DeviceModel> pick_model(const std::vector<DeviceModel>& models, Platform platform,
                                      const std::optional<std::string>& requested);

// A model name as requests compare it: lower case, "-" and "_" as spaces.
std::string match_key(std::string_view text);

}  // namespace device
