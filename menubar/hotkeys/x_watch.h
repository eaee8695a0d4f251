// menubar/hotkeys/x_watch.h: wakes the app's loop when an X connection of
// its own has something to read. A thread waits for the connection's socket
// and calls `wake`, then waits for the main thread to have read everything
// (read_all) before it watches again, so a connection with unread events
// wakes the loop once, not in a spin. The thread makes no Xlib call.
#pragma once

#include <functional>
#include <thread>

#include "core/unique_fd.h"

typedef struct _XDisplay Display;

namespace hotkeys {

class XWatch {
 public:
  // Requires: `dpy` outlives the watch.
  XWatch(Display* dpy, std::function<void()> wake);
  // Ends and joins the thread.
  ~XWatch();
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;

  // The main thread read what the connection held: watch again. Events
  // Xlib already queued while answering a request are not on the socket:
  // read them with XPending before calling this.
  void read_all();

 private:
  UniqueFd drained_, stop_;  // eventfds
  std::thread thread_;
};

}  // namespace hotkeys
