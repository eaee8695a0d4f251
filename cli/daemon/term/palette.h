// cli/daemon/term/palette.h: colours as programs name them and as the
// session reports them. A program may change palette entries and the default
// colours (OSC 4, 10, 11, 12) and ask what they are; the answer comes from
// the program's own change when there is one, else from the daemon's theme.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/daemon/term/cell.h"

namespace term {

class Terminal;

// X11 colour strings: "rgb:r/g/b" with 1-4 hex digits per component,
// and "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb". None when malformed.
std::optional<Rgb> parse_colour_spec(std::string_view spec);

// The daemon's terminal theme: up to 16 colours and the default colours.
struct Theme {
  std::vector<Rgb> colours;
  Rgb foreground{0xd8, 0xd6, 0xde};
  Rgb background{0x1c, 0x1b, 0x22};
  Rgb cursor{0xd8, 0xd6, 0xde};
};

// Entry `index` of the built-in 16-colour table, the 6x6x6 cube and the grey
// ramp (0-255).
Rgb builtin_colour(int index);

// The colour to report for a ColourRequest of `index` (0-258): the program's
// own change, then the theme's default colours (256 foreground, 257
// background, 258 cursor) or its first 16 colours, then the built-in table.
// Other indices report the default foreground.
Rgb answer_colour(const Terminal& terminal, const Theme& theme, int index);

}  // namespace term
