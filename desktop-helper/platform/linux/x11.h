// desktop-helper/platform/linux/x11.h: the X11 side of the screen layer that
// the accessibility side shares: one display connection per run, window
// geometry, and XTest input that lands only on the window it is meant for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop-helper/platform/screen.h"
#include "x11/keys.h"     // keysym_of
#include "x11/windows.h"  // active_window, names and the window properties

typedef struct _XDisplay Display;

namespace x11 {

// The run's display connection (opened once, with errors recorded instead
// of ending the process); none when no display opens.
Display* display();
// The bounds of a viewable window in root coordinates.
std::optional<screen::Rect> frame(Display* dpy, unsigned long id);

std::string title(Display* dpy, unsigned long id);

// Brings the window to the front as a window manager would (asking the
// manager when there is one), gives it the keyboard, and tells whether the
// topmost window at (x, y) in root coordinates is now the window's own.
bool front_at(Display* dpy, unsigned long id, int x, int y);
// Whether the keyboard focus is in the window after bringing it forward.
bool focused(Display* dpy, unsigned long id);

// Input through XTest; the pointer is put back where it was.
void click(Display* dpy, int x, int y, int button, int count);
void scroll(Display* dpy, int x, int y, double dy, double dx);
// A key of the Mac's virtual key codes with the event flags of the window
// command; false when the code has no key here.
bool key(Display* dpy, unsigned code, std::uint64_t flags);
void type(Display* dpy, const std::string& text);

}  // namespace x11
