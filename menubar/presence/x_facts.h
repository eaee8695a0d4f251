// menubar/presence/x_facts.h: what the X display says about the shortcuts
// and permissions the voice presence needs on this desktop.
#pragma once

#include "menubar/tap/access.h"

typedef struct _XDisplay Display;

namespace presence {

// Whether the keymap ends the X server on Ctrl+Alt+BackSpace
// (Terminate_Server on BackSpace's levels).
bool terminate_server_bound(Display* display);

// Whether this desktop gives the permission: Accessibility when the AT-SPI
// bus is published, screen recording when the server has Composite. Input
// monitoring is the key watch's own answer (true here); the microphone is
// not the display's to tell (false).
bool display_gives(Display* display, privacy::Permission p);

}  // namespace presence
