// menubar/draw/glyph.h: the status glyph painted into PNG files: the boat
// with two eye holes (its artwork is ours), with or without the light above
// it, with closed eyes for the blink, and cut with the coral dot. A tray
// shows files, not views, so the dot is painted into the cut images.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace draw {

// The mascot as an SVG document, `fill` standing for currentColor.
std::string mascot_svg(std::string_view fill, bool blinking);

// Writes "voro-<name>.png" for every glyph name of the status item (plain,
// lit, plain_cut, lit_cut, blink_plain, blink_lit) into `folder`, `pixels`
// square, the boat in `fill`. Fails naming the file it could not write.
Status write_glyphs(const std::filesystem::path& folder, int pixels, std::string_view fill);

}  // namespace draw
