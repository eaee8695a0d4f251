// core/device/places.h: finding the device tools' files on disk: the AXe
// executable inside an unpacked archive, an Android virtual device's
// configuration, the app bundle around an Xcode developer folder. Nothing
// here fails: what cannot be read is not there.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace device {

// The first regular file named "axe" with an execute bit in `folder`, else
// in its subfolders (listing order, sorted) down to `depth` more levels.
std::optional<std::filesystem::path> find_axe(const std::filesystem::path& folder, int depth);

// The "key=value" lines (both sides trimmed) of "NAME.avd/config.ini" in
// ANDROID_AVD_HOME of `env`, else in HOME/.android/avd (HOME of `env`, else
// the user's home); empty when it cannot be read.
std::map<std::string, std::string> avd_config(const std::map<std::string, std::string>& env, const std::string& name);

// The nearest path at or above `path` whose last part is "X.app"; `path`
// itself when there is none. Path arithmetic only.
std::filesystem::path app_bundle_of(const std::filesystem::path& path);

// Whether `path` is a regular file with at least one execute bit.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace device
