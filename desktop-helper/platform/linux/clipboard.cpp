// The CLIPBOARD owner on X11: a forked process with a hidden window that
// answers TARGETS and image/png (in increments when the picture is larger
// than one request), and quits when the selection goes to someone else.
#include "desktop-helper/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cstring>

#include "desktop-helper/platform/linux/x11_lib.h"

namespace clipboard {
namespace {

// Puts a PNG on the clipboard by forking a child that owns the selection and serves paste requests
// from its own copy of the bytes. The child reports over a pipe once it holds the selection, and
// the parent returns on that report. A picture that fits one request is answered at once; a larger
// one gets an entry here, keyed by window and property, whose sent offset advances each time the
// requestor deletes the property.
struct Transfer {
  ::Window requestor = 0;
  Atom property = 0;
  std::size_t sent = 0;
};

// Xlib calls this when the connection breaks. _exit skips the exit handlers and the stdio buffers
// copied from the parent by fork, which would otherwise be written twice.
int quiet_io_error(::Display*) { _exit(0); }

[[noreturn]] void serve(const std::string& png, int ready) {
  XSetIOErrorHandler(quiet_io_error);
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) _exit(1);
  const ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  const Atom image = XInternAtom(dpy, "image/png", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
  // Taking a selection returns no result, so ownership is asked back. Exiting here closes the pipe
  // unwritten, and the parent reads end of file instead of '1'.
  if (XGetSelectionOwner(dpy, clipboard) != win) _exit(1);
  const char one = '1';
  (void)!::write(ready, &one, 1);
  ::close(ready);
  long max_request = XExtendedMaxRequestSize(dpy);
  if (max_request == 0) max_request = XMaxRequestSize(dpy);
  // Request sizes count 4-byte units, and 1024 bytes are left for the request's own header: a
  // maximum of 65535 gives 262140 - 1024 = 261116 bytes per piece.
  const std::size_t chunk = std::size_t(std::max(4096L, max_request * 4 - 1024));
  std::vector<Transfer> transfers;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear) _exit(0);
    if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom) continue;
        // With that chunk, 600000 bytes go out as 261116, 261116, 77768 and then 0.
        const std::size_t n = std::min(chunk, png.size() - it->sent);
        XChangeProperty(dpy, it->requestor, it->property, image, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(png.data() + it->sent), int(n));
        it->sent += n;
        // The empty piece after the last one ends the transfer.
        if (n == 0) transfers.erase(it);
        XFlush(dpy);
        break;
      }
      continue;
    }
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent& req = ev.xselectionrequest;
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = req.display;
    answer.requestor = req.requestor;
    answer.selection = req.selection;
    answer.target = req.target;
    answer.time = req.time;
    // Older requestors may name no property; the target's atom then serves as one.
    answer.property = req.property == None ? req.target : req.property;
    if (req.target == targets) {
      const Atom offered[2] = {targets, image};
      XChangeProperty(dpy, req.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (req.target == image && png.size() <= chunk) {
      XChangeProperty(dpy, req.requestor, answer.property, image, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(png.data()), int(png.size()));
    } else if (req.target == image) {
      // Deletions are watched before the INCR property is written, so the one that asks for the
      // first piece cannot be missed.
      XSelectInput(dpy, req.requestor, PropertyChangeMask);
      const long size = long(png.size());
      XChangeProperty(dpy, req.requestor, answer.property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers.push_back({req.requestor, answer.property, 0});
    } else {
      // No property in the answer tells the requestor that this target is refused.
      answer.property = None;
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(dpy);
  }
}

}  // namespace

bool serve_png(std::string png) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (pid == 0) {
    ::setsid();
    // Nothing of the helper's own pipes stays open: its caller reads its
    // output to the end.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    rlimit limit{};
    // The cap keeps the closing loop short where the limit is huge: 1048576 becomes 65536.
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? int(std::min<rlim_t>(limit.rlim_cur, 65536)) : 1024;
    for (int fd = 3; fd < top; ++fd)
      if (fd != ready[1]) ::close(fd);
    serve(png, ready[1]);
  }
  ::close(ready[1]);
  char got = 0;
  pollfd p{ready[0], POLLIN, 0};
  // A child that dies also wakes the poll, by hangup; the read then returns 0 and the result is
  // false.
  const bool held = ::poll(&p, 1, 10000) > 0 && ::read(ready[0], &got, 1) == 1 && got == '1';
  ::close(ready[0]);
  return held;
}

}  // namespace clipboard
