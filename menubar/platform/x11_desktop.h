// menubar/platform/x11_desktop.h: the island's desktop facts on X11: the
// screens (XRandR monitors, the primary first, each with its part of
// _NET_WORKAREA as the visible frame; Linux screens have no camera housing,
// so each is flat), the pointer, the front app (the active window's process
// and its executable) and whether the display sleeps (DPMS). Coordinates
// are turned into the island's: origin at the bottom left of the primary
// screen, y upwards. Main thread only; the caller owns the display.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "menubar/island/model/place.h"

typedef struct _XDisplay Display;

namespace platform::x11_desktop {

// A connection to the X server of DISPLAY (null when none opens), closed
// when the handle goes.
struct DisplayCloser {
  void operator()(Display* dpy) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;
DisplayHandle open_display();

// The screens and the pointer; no status-window list (X has none).
island::Desktop read(Display* dpy);

// The front app: the focused app window's identifier (its GTK application
// id, else its instance name) and the executable of its process (x11::names).
std::optional<island::FrontApp> front_app(Display* dpy);

// The display is off or in standby under DPMS.
bool display_asleep(Display* dpy);

}  // namespace platform::x11_desktop
