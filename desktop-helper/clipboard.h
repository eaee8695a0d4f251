// desktop-helper/clipboard.h: a picture put on the desktop's clipboard. The
// helper ends right after a copy, so the clipboard is served by a process of
// its own (forked), which ends once another program takes the clipboard or
// the display goes.
#pragma once

#include <string>

namespace clipboard {

// Offers `png` on the CLIPBOARD selection as "image/png"; true once the
// serving process holds the selection.
bool serve_png(std::string png);

}  // namespace clipboard
