// menubar/tests/hotkeys/x_client.h: the test's own client of a test
// desktop's X server: keys and the pointer through XTest, as a keyboard and
// a mouse would send them, a grab of a key combination that another program
// would hold, and top-level windows found by name. Xlib's macros come with
// it: include it after every other header.
#pragma once

#include "tests/support/wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>
#include <string>

namespace menubar_test {

class XClient {
 public:
  explicit XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool open() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }

  // The key of `keysym` down or up; the server has it when this returns.
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, keysym), down ? True : False, CurrentTime);
    XSync(dpy_, False);
  }
  // Presses the keys in order, then releases them in reverse.
  void chord(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
  }

  // The pointer moved to (x, y), once the server has it there.
  void move(double x, double y) {
    XTestFakeMotionEvent(dpy_, -1, int(x), int(y), CurrentTime);
    XSync(dpy_, False);
    test_support::wait_until([&] {
      ::Window root = 0, child = 0;
      int rx = -1, ry = -1, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
      return rx == int(x) && ry == int(y);
    });
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down, CurrentTime);
    XSync(dpy_, False);
  }
  void drag(double x0, double y0, double x1, double y1) {
    move(x0, y0);
    button(true);
    move((x0 + x1) / 2, (y0 + y1) / 2);
    move(x1, y1);
    button(false);
  }
  void click(double x, double y) {
    move(x, y);
    button(true);
    button(false);
  }

  // Grabs `keysym` with `modifiers` on the root window, as another program
  // holding that shortcut would; the error code of the grab (0: granted).
  int grab(KeySym keysym, unsigned modifiers) {
    static int code = 0;
    code = 0;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      code = e->error_code;
      return 0;
    });
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    return code;
  }
  void ungrab(KeySym keysym, unsigned modifiers) {
    XUngrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), modifiers, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// The top-level window named `wanted` (0: none).
inline Window find_window(Display* x, const char* wanted) {
  Window root_back, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root_back, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      if (std::string(name) == wanted) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace menubar_test
