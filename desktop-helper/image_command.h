// desktop-helper/image_command.h: `voro-ai image export`: the image files a
// project needs (PNG sizes, opaque PNG, JPEG, ICO, ICNS, SVG copies) from
// one source picture, listed back to the caller.
#pragma once

#include <string>
#include <vector>

namespace image_command {

[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace image_command
