// menubar/hotkeys/x_errors.h: X errors of our own requests, caught instead
// of ending the app. Xlib reports errors to one handler per process; a trap
// puts ours in place for a batch of requests on one connection, waits for
// the server to have answered them all and puts the previous one (GTK's,
// when the tray runs) back. Main thread only.
#pragma once

typedef struct _XDisplay Display;

namespace hotkeys {

class ErrorTrap {
 public:
  // A trap on no display catches nothing and finishes with 0.
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the requests made since the trap was set and gives the first
  // error code they met (BadAccess 10 for a key another client grabbed), 0
  // for none; the previous handler is back afterwards.
  int finish();

 private:
  Display* dpy_;
  void* previous_ = nullptr;  // the XErrorHandler in place before
  bool finished_ = false;
  int result_ = 0;
};

}  // namespace hotkeys
