// menubar/tests/hotkeys/x_client.h: the test's own client of a test
// desktop's X server: keys pressed and released through XTest, as a
// keyboard would send them, and a grab of a key combination that another
// program would hold. Xlib's macros come with it: include it after every
// other header.
#pragma once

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

}  // namespace menubar_test
