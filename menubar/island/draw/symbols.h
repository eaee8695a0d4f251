// menubar/island/draw/symbols.h: the symbols the island shows, drawn here as
// template images: black shapes on a clear 24 × 24 square that the kit
// tints (the platform's symbol catalogue is not there to ask). Names are the
// platform's symbol names the layout and the mascot use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace island::draw {

// The SVG document of the symbol `name`; none for a name not drawn here.
std::optional<std::string> symbol_svg(std::string_view name);

}  // namespace island::draw
