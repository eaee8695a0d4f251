// core/graphics/strip.h: a terminal's output without its inline pictures,
// for a reader that shows text only (the phone). The kitty graphics
// commands (APC "G"), iTerm2's inline files (OSC 1337 "File=") and the
// daemon's own picture sequences (APC "Voro;") are taken out whole, even
// when a piece of output cuts one anywhere; an unfinished sequence waits in
// the terminal's carry-over for the next piece.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/graphics/graphics.h"

namespace graphics {

struct Stripped {
  std::string text;                 // the output without the sequences
  std::vector<std::string> images;  // each removed sequence's body, when the carry decodes
};

// `bytes` after what `carry` held, with every inline-image sequence removed.
// A carry whose `decode` is false keeps no bodies (the caller drops them).
// A sequence that grows past kMaxBody is dropped unread to its end (its
// body then reads as cut short).
Stripped strip_inline_images(StreamCarry& carry, std::string_view bytes);

}  // namespace graphics
