// core/device/build_xcode.h: the choices the Xcode build makes from what
// Xcode says: which scheme to build from `xcodebuild -list -json`, and which
// .app of the products folder to open (the newest, never a test runner).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace device::xcode {

// The scheme to build, or every scheme of the listing (test schemes too, in
// listing order) when none can be chosen without asking.
using SchemePick = std::variant<std::string, std::vector<std::string>>;
SchemePick pick_scheme(const nlohmann::json& listing, std::string_view stem);

// Whether a products folder's entry named `name` is an app that may be
// opened: extension exactly "app", and no "Tests" in the name.
bool is_app_name(std::string_view name);

// The entry of the products folder to open: the newest app by modification
// time (on equal times the one listed later; one without a time gives way to
// the next). None when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> newest_app(const std::filesystem::path& products);

}  // namespace device::xcode
