// desktop-helper/pixels.h: window pictures as files and frames: scaling
// (Cairo, bilinear) and JPEG (turbojpeg).
#pragma once

#include <optional>
#include <string>

#include "desktop-helper/platform/screen.h"

namespace pixels {

// `image` drawn at w × h; none when a side is not above 0.
std::optional<screen::Image> scaled(const screen::Image& image, int w, int h);
// JPEG data at `quality` (1..100), 4:2:0; none when encoding fails.
std::optional<std::string> jpeg(const screen::Image& image, int quality);
// Writes `data` to `path`, replacing what is there; false on any failure.
bool write_file(const std::string& path, const std::string& data);

}  // namespace pixels
