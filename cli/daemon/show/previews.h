// cli/daemon/show/previews.h: picture services of the card drawing that other
// features use: PNG previews for the SVG files an image job wrote, and the
// lookup of a picture cached under the digest of its key. Any thread; a
// preview drawing blocks its caller up to the helper's limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace show {

// One written file and, when it is an SVG, the PNG preview beside it.
using Preview = std::pair<std::string, std::optional<std::string>>;

// Every path of `written` (relative to `base`) in order, each SVG paired with
// its ".png" twin, drawn unless that file is there already. A drawing that
// fails is logged and its preview path still given.
std::vector<Preview> draw_svg_previews(const std::filesystem::path& base, const std::vector<std::string>& written,
                                       std::chrono::milliseconds limit = std::chrono::seconds(40));

// `<folder>/<sha-256 of key>.png`, else `.jpg`, when it is a regular file
// (links followed); none otherwise.
std::optional<std::filesystem::path> cached_image(const std::filesystem::path& folder, std::string_view key);

}  // namespace show
