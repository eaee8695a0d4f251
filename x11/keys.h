// x11/keys.h: the Mac's virtual key codes as X keysyms, one table for the
// desktop helper's typing and the tray app's shortcuts. Pure data: it
// loads no library.
#pragma once

namespace x11 {

// The keysym of a Mac virtual key code; 0 when there is none.
unsigned long keysym_of(unsigned code);

}  // namespace x11
