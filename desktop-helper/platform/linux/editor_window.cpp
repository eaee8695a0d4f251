// The capture editor's window on X11, drawn with Cairo into a buffer and
// copied to the window in one go.
#include "desktop-helper/editor_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/platform/linux/x11_lib.h"
#include "desktop-helper/platform/screen.h"

namespace editor_window {
namespace {

// Latin-1 bytes (what XLookupString gives) as UTF-8.
std::string utf8_of_latin1(const char* bytes, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      // Latin-1 codes equal Unicode code points, so two bytes are enough: 0xE9 gives 0xC0 | 3 =
      // 0xC3, then 0x80 | 0x29 = 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void set_atom_property(::Display* dpy, ::Window w, const char* name, const char* value) {
  const Atom property = XInternAtom(dpy, name, False);
  const Atom v = XInternAtom(dpy, value, False);
  // Xlib reads format 32 data as an array of longs, which is the size of an Atom, even where a
  // long has 64 bits.
  XChangeProperty(dpy, w, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&v), 1);
}

// Ties one editor to one X window: events go to the editor and mark the window dirty, and the loop
// repaints once per batch of events. The display and the editor are borrowed and must outlive it.
class Window {
 public:
  Window(::Display* dpy, editor::Editor& e) : dpy_(dpy), e_(e) {}
  ~Window() {
    // The surfaces go before the window, since surface_ draws on it.
    if (buffer_) cairo_surface_destroy(buffer_);
    if (surface_) cairo_surface_destroy(surface_);
    if (win_) XDestroyWindow(dpy_, win_);
    XFlush(dpy_);
  }

  bool open(const geometry::Rect& frame) {
    const int screen = DefaultScreen(dpy_);
    const unsigned long bg = 0x161618;
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), int(frame.x), int(frame.y), unsigned(frame.w),
                               unsigned(frame.h), 0, 0, bg);
    if (!win_) return false;
    XStoreName(dpy_, win_, "Captura");
    XClassHint hint{const_cast<char*>("voro-ai"), const_cast<char*>("voro-ai")};
    XSetClassHint(dpy_, win_, &hint);
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | PSize | PMinSize;
    size->x = int(frame.x);
    size->y = int(frame.y);
    size->width = int(frame.w);
    size->height = int(frame.h);
    size->min_width = int(editor::kMinWidth);
    size->min_height = int(editor::kMinHeight);
    XSetWMNormalHints(dpy_, win_, size);
    XFree(size);
    delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    // With this protocol set, the close button sends a ClientMessage, which handle() passes to the
    // editor, instead of the window manager cutting the connection.
    XSetWMProtocols(dpy_, win_, &delete_, 1);
    // It floats above the other windows.
    set_atom_property(dpy_, win_, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
    // Events are selected before mapping, or the first MapNotify and Expose could be lost.
    XSelectInput(dpy_, win_,
                 ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     StructureNotifyMask | FocusChangeMask);
    XMapRaised(dpy_, win_);
    surface_ = cairo_xlib_surface_create(dpy_, win_, DefaultVisual(dpy_, screen), int(frame.w), int(frame.h));
    e_.resize(frame.w, frame.h);
    XFlush(dpy_);
    return true;
  }

  // Until the editor is done or the display is gone.
  void run(Inbox& inbox) {
    while (!e_.finished()) {
      // Xlib may already hold events it has read from the socket, which poll would not report, so
      // its queue is emptied before waiting.
      while (XPending(dpy_) && !e_.finished()) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle(ev);
      }
      inbox.drain();
      if (e_.finished()) break;
      if (dirty_) draw();
      pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {inbox.fd(), POLLIN, 0}};
      // The 500 ms limit brings the loop back to its checks even without a wake-up. After EINTR,
      // revents still hold their initial zeros, so the pass simply repeats.
      if (::poll(p, 2, 500) < 0 && errno != EINTR) return;
      if (p[0].revents & (POLLHUP | POLLERR)) return;
      // Posted work may change the picture; it runs in the next pass's drain, before the draw.
      dirty_ = dirty_ || (p[1].revents & POLLIN);
    }
  }

 private:
  void handle(XEvent& ev) {
    switch (ev.type) {
      case Expose: dirty_ = true; break;
      case MapNotify:
        // Keys go to the editor at once, even without a window manager.
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        dirty_ = true;
        break;
      case ConfigureNotify:
        // Moves also arrive here, and only a new size resizes the editor. Cairo does not follow
        // the window's size itself, so it is told; the old buffer is dropped and draw() makes
        // another.
        if (ev.xconfigure.width != int(e_.width()) || ev.xconfigure.height != int(e_.height())) {
          e_.resize(ev.xconfigure.width, ev.xconfigure.height);
          cairo_xlib_surface_set_size(surface_, ev.xconfigure.width, ev.xconfigure.height);
          if (buffer_) cairo_surface_destroy(buffer_);
          buffer_ = nullptr;
        }
        dirty_ = true;
        break;
      case KeyPress: {
        char text[32];
        KeySym sym = 0;
        const int n = XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
        const char* name = XKeysymToString(sym);
        editor::Key k;
        // A key without a symbol name gives null, which a std::string cannot take.
        k.name = name ? name : "";
        k.text = utf8_of_latin1(text, n);
        k.shift = ev.xkey.state & ShiftMask;
        k.ctrl = ev.xkey.state & ControlMask;
        k.alt = ev.xkey.state & Mod1Mask;
        k.super = ev.xkey.state & Mod4Mask;
        e_.key(k);
        dirty_ = true;
        break;
      }
      case ButtonPress:
        if (ev.xbutton.button == Button1) e_.mouse_down(ev.xbutton.x, ev.xbutton.y);
        dirty_ = true;
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1) e_.mouse_up(ev.xbutton.x, ev.xbutton.y);
        dirty_ = true;
        break;
      case MotionNotify:
        e_.mouse_moved(ev.xmotion.x, ev.xmotion.y, ev.xmotion.state & Button1Mask);
        dirty_ = true;
        break;
      case ClientMessage:
        if (Atom(ev.xclient.data.l[0]) == delete_) e_.closed();
        break;
      default: break;
    }
  }

  void draw() {
    dirty_ = false;
    const int w = int(e_.width()), h = int(e_.height());
    // The buffer lives until the next resize, so repaints at the same size reuse it.
    if (!buffer_) buffer_ = cairo_surface_create_similar(surface_, CAIRO_CONTENT_COLOR, w, h);
    cairo_t* cr = cairo_create(buffer_);
    e_.draw(cr);
    cairo_destroy(cr);
    cairo_t* out = cairo_create(surface_);
    cairo_set_source_surface(out, buffer_, 0, 0);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_flush(surface_);
    XFlush(dpy_);
  }

  ::Display* dpy_;
  editor::Editor& e_;
  ::Window win_ = 0;
  Atom delete_ = 0;
  cairo_surface_t* surface_ = nullptr;
  cairo_surface_t* buffer_ = nullptr;
  // Starts true so that the first pass paints without waiting for an Expose.
  bool dirty_ = true;
};

}  // namespace

// Non-blocking, so that drain() returns at once when nothing was posted.
Inbox::Inbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Inbox::~Inbox() {
  if (fd_ >= 0) ::close(fd_);
}

void Inbox::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued before the wake-up is written, so a loop woken by it finds the work.
    work_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

// The counter is cleared before the queue is read: a post that comes later leaves the descriptor
// readable and wakes the next poll. Several posts add up in the counter, and one read resets it.
void Inbox::drain() {
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (work_.empty()) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    // Runs outside the lock, so the work may itself call post(); what it posts is picked up in
    // this same drain.
    next();
  }
}

std::optional<geometry::Rect> pointer_monitor() {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  ::Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False when the pointer is on another X screen than this root window.
  const bool found = XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(dpy);
  if (!found) return std::nullopt;
  for (const screen::Monitor& m : screen::monitors()) {
    // Right and bottom edges are exclusive: with monitors at 0 and 1920, each 1920 wide, x = 1920
    // belongs to the second only.
    if (x >= m.rect.x && y >= m.rect.y && x < m.rect.x + m.rect.w && y < m.rect.y + m.rect.h)
      return geometry::Rect{m.rect.x, m.rect.y, m.rect.w, m.rect.h};
  }
  return std::nullopt;
}

bool run(editor::Editor& e, const std::optional<geometry::Rect>& monitor, Inbox& inbox) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool opened = false;
  {
    // The inner block destroys the window and its surfaces while the display is still open.
    Window window(dpy, e);
    opened = window.open(editor::window_frame(e.canvas().image(), monitor));
    if (opened) window.run(inbox);
  }
  XCloseDisplay(dpy);
  return opened;
}

}  // namespace editor_window
