// x11/windows.h: reading the desktop's windows through Xlib: window
// properties, the top-level frame of a window, the app windows in stacking
// order, the focused app window and its names. One source, built twice: the
// desktop helper's copy calls Xlib through its lazily opened table (so its
// start loads no X library), the tray app's the Xlib it links.
//
// Window and Atom ids are X ids (unsigned long); none is 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace x11 {

unsigned long atom(Display* dpy, const char* name);
unsigned long root_of(Display* dpy);
// A property's 32-bit items; empty when it is missing or of another format.
std::vector<unsigned long> longs(Display* dpy, unsigned long window, unsigned long property, unsigned long type);
// A property's 8-bit text; empty when missing.
std::string text_property(Display* dpy, unsigned long window, unsigned long property, unsigned long type);
// The program name of a process (its /proc comm); empty when gone.
std::string comm_of(std::int32_t pid);
// The root's child that holds `window` (its frame under a reparenting manager).
unsigned long toplevel(Display* dpy, unsigned long window);
// The root's children bottom to top.
std::vector<unsigned long> stacking(Display* dpy);
// The app windows bottom to top: the manager's stacking list when it keeps
// one, else the root's mapped children that manage themselves.
std::vector<unsigned long> client_windows(Display* dpy);

// The focused app window: the manager's active window, else the window
// holding the keyboard focus; 0 when none.
unsigned long active_window(Display* dpy);
// The app and bundle names of a window as the list gives them, and its
// process id (left as it was when the window names none).
void names(Display* dpy, unsigned long id, std::string& app, std::string& bundle, std::int32_t& pid);

}  // namespace x11
