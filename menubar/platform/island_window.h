// menubar/platform/island_window.h: the island's window on an X11 desktop:
// an override-redirect window that never takes focus, 584 points wide, at
// the island's place, drawn from the island's layer tree at the frame clock
// while something moves, and shaped to the island's outline (input always,
// so clicks beside the island reach the windows below; the drawn shape too
// when the screen has no compositor). Its pointer, button and file-drop
// events go into the island's event queue; a watch of the whole screen's raw
// pointer events (XInput2) reports presses outside it and moves near it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "menubar/island/controller/surface.h"

typedef struct _GdkDisplay GdkDisplay;

namespace platform {

// The window on `display`; none when the display is not X11. `wake` ends the
// app loop's wait once events were queued.
std::unique_ptr<island::Surface> open_island_window(GdkDisplay* display, std::function<void()> wake);
// The same on the X display named `name` (":3"), opened for it; none when it
// cannot be opened.
std::unique_ptr<island::Surface> open_island_window(const std::string& name, std::function<void()> wake);

}  // namespace platform
