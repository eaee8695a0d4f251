// menubar/platform/island_window.h: the island's window on an X11 desktop:
// an override-redirect window that never takes focus, 584 points wide, at
// the island's place, drawn from the island's layer tree while something
// shows or moves, shaped to the island's outline when the screen has no
// compositor (so clicks beside the island reach the windows below). Its
// pointer, button and drop events go into the island's event queue; a watch
// of the whole screen's raw pointer events reports presses outside it and
// pointer moves near the island.
#pragma once

#include <memory>

#include "menubar/island/controller/surface.h"

typedef struct _GdkDisplay GdkDisplay;

namespace platform {

// The window on `display`; none when the display is not X11.
std::unique_ptr<island::Surface> open_island_window(GdkDisplay* display);

}  // namespace platform
