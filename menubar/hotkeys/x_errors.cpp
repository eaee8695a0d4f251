/*
 * The X error handler is a plain function with no access to the trap, so the code passes through a
 * file-level variable that each trap clears when set.
 */
#include "menubar/hotkeys/x_errors.h"

#include <X11/Xlib.h>

namespace hotkeys {
namespace {

int g_first_error = 0;  // main thread only, as the trap

int on_error(Display*, XErrorEvent* error) {
  if (g_first_error == 0) g_first_error = error->error_code;
  return 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  if (!dpy_) return;
  g_first_error = 0;
  previous_ = reinterpret_cast<void*>(XSetErrorHandler(on_error));
}

ErrorTrap::~ErrorTrap() { finish(); }

int ErrorTrap::finish() {
  if (!dpy_ || finished_) return result_;
  finished_ = true;
  // Errors arrive late, so this must precede restoring the old handler.
  XSync(dpy_, False);
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
  result_ = g_first_error;
  return result_;
}

}  // namespace hotkeys
