/*
 * Answers yes-or-no questions from the X display and keeps nothing between calls: whether any
 * group or level of the BackSpace key ends the server, and whether a permission has its
 * counterpart on this desktop.
 */
#include "menubar/presence/x_facts.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace presence {

bool terminate_server_bound(Display* dpy) {
  if (!dpy) return false;
  const KeyCode backspace = XKeysymToKeycode(dpy, XK_BackSpace);
  if (backspace == 0) return false;
  XkbDescPtr desc = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!desc) return false;
  bool bound = false;
  const int groups = XkbKeyNumGroups(desc, backspace);
  for (int g = 0; g < groups && !bound; ++g)
    for (int level = 0; level < XkbKeyGroupWidth(desc, backspace, g); ++level)
      if (XkbKeySymEntry(desc, backspace, level, g) == XK_Terminate_Server) bound = true;
  XkbFreeKeyboard(desc, 0, True);
  return bound;
}

bool display_gives(Display* dpy, privacy::Permission p) {
  using privacy::Permission;
  if (p == Permission::Microphone) return false;
  if (p == Permission::InputMonitoring) return true;
  if (p == Permission::Accessibility) {
    // The environment is looked at before the display, so this can be true even when `dpy` is
    // null.
    if (const char* bus = std::getenv("AT_SPI_BUS_ADDRESS"); bus && *bus) return true;
    if (!dpy) return false;
    // True asks only for an atom that already exists, so the question does not create one; None
    // means no client has named it on this server.
    const Atom atom = XInternAtom(dpy, "AT_SPI_BUS", True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1024, False, AnyPropertyType, &type,
                                       &format, &items, &after, &data);
    if (data) XFree(data);
    // The call also succeeds when the property is not set and then reports the type None, hence
    // both tests.
    return got == Success && type != None;
  }
  if (!dpy) return false;
  int op = 0, event = 0, error = 0;
  return XQueryExtension(dpy, "Composite", &op, &event, &error) != False;
}

}  // namespace presence
