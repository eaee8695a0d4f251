// desktop-helper/legacy.h: the one-way move of the old keychain's values.
// Values leave the keychain only while the helper runs with the user's real
// home folder and before the daemon wrote its migration marker, with the
// keychain's dialogs confirmed off, and only for the system's own items.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SecretFiles;

namespace legacy {

inline constexpr const char* kKeysService = "com.voro.app";
inline constexpr const char* kMarker = "keychain-migration.json";

// True when `is_real` and `home` holds no migration marker.
bool values_allowed(const std::filesystem::path& home, bool is_real);
// Whether the item is one of the system's own.
bool allowed(std::string_view service, std::string_view account);

// `voro-ai legacy-keychain read|probe|delete`: one input line with the items,
// one output line; ends the process.
[[noreturn]] void run(const std::vector<std::string>& args);

// The old keychain's value of the key `name`, moved into `files` and read
// back from there; none when any guard holds it back or there is none.
std::optional<std::string> adopt_from_keychain(const std::string& name, const SecretFiles& files);

}  // namespace legacy
