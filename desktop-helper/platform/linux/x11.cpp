// The X11 screen layer: the window list, window pictures through Composite
// (a window's own pixels, whatever covers it), change-driven frames through
// Damage, and XTest input.
#include "desktop-helper/platform/linux/x11.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "desktop-helper/out.h"
#include "desktop-helper/pixels.h"
#include "desktop-helper/platform/linux/x11_image.h"
#include "desktop-helper/platform/linux/x11_lib.h"
#include "desktop-helper/window.h"
#include "x11/keys.h"
#include "x11/windows.h"

namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;

int g_errors = 0;

int on_error(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

std::string title_of(Display* dpy, Window w) {
  std::string name = text_property(dpy, w, atom(dpy, "_NET_WM_NAME"), atom(dpy, "UTF8_STRING"));
  if (!name.empty()) return name;
  char* plain = nullptr;
  if (XFetchName(dpy, w, &plain) && plain) {
    name = plain;
    XFree(plain);
  }
  return name;
}

// Window types that are not app windows: docks, notifications, the desktop,
// menus and tooltips.
bool other_layer(Display* dpy, Window w) {
  static const char* kSkipped[] = {"_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                   "_NET_WM_WINDOW_TYPE_DESKTOP",      "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                   "_NET_WM_WINDOW_TYPE_POPUP_MENU",   "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                   "_NET_WM_WINDOW_TYPE_COMBO",        "_NET_WM_WINDOW_TYPE_DND"};
  for (unsigned long type : longs(dpy, w, atom(dpy, "_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
    for (const char* name : kSkipped) {
      if (type == atom(dpy, name)) return true;
    }
  }
  return false;
}

bool has_composite(Display* dpy) {
  int event = 0, error = 0, major = 0, minor = 2;
  return XCompositeQueryExtension(dpy, &event, &error) && XCompositeQueryVersion(dpy, &major, &minor) &&
         (major > 0 || minor >= 2);
}

// Reads the window's pixmap into `image`.
screen::Capture read_pixmap(Display* dpy, Pixmap pixmap, int w, int h, screen::Image& image) {
  switch (read_pixels(dpy, pixmap, 0, 0, w, h, image)) {
    case Read::Ok: return screen::Capture::Ok;
    case Read::Refused: return screen::Capture::Gone;
    case Read::OtherFormat: return screen::Capture::Failed;
  }
  return screen::Capture::Failed;
}

// Whether another viewable window above the window's top level overlaps it.
bool covered(Display* dpy, Window w, const screen::Rect& r) {
  std::vector<Window> order = stacking(dpy);
  // Without a manager's frame around it the window is among the root's
  // children: no walk up to its top level.
  auto at = std::find(order.begin(), order.end(), w);
  if (at == order.end()) at = std::find(order.begin(), order.end(), toplevel(dpy, w));
  if (at == order.end()) return true;
  for (auto it = at + 1; it != order.end(); ++it) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, *it, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    const double x0 = std::max<double>(a.x, r.x), y0 = std::max<double>(a.y, r.y);
    const double x1 = std::min<double>(a.x + a.width, r.x + r.w), y1 = std::min<double>(a.y + a.height, r.y + r.h);
    if (x1 > x0 && y1 > y0) return true;
  }
  return false;
}

bool wait_readable(Display* dpy, std::chrono::milliseconds limit) {
  if (XPending(dpy)) return true;
  pollfd p{ConnectionNumber(dpy), POLLIN, 0};
  return ::poll(&p, 1, int(std::max<long>(0, limit.count()))) > 0;
}

// Waits as wait_readable() does, and also ends the process (with 0, as a
// failed write would) once the reader of standard output has gone, even
// while the window is still and nothing is written.
bool wait_readable_or_reader_gone(Display* dpy, std::chrono::milliseconds limit) {
  if (XPending(dpy)) return true;
  pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {1, 0, 0}};
  const int ready = ::poll(p, 2, int(std::max<long>(0, limit.count())));
  if (ready > 0 && (p[1].revents & (POLLERR | POLLHUP))) helper::finish(0);
  return ready > 0 && (p[0].revents & POLLIN);
}

// A window held redirected, with its damage reported, for as long as the
// object lives (the server ends both when the connection closes).
class Watched {
 public:
  // `changes`: report the window's changes from the start (a stream).
  // No round trip to the server here or in the destructor: the server
  // takes requests in order, an error the redirect meets (the window went)
  // comes back at the XSync that checks the naming of its pixmap, and one
  // the undoing meets is of no use to anyone.
  Watched(Display* dpy, Window w, bool changes) : dpy_(dpy), w_(w) {
    if (changes) watch();
    XCompositeRedirectWindow(dpy, w, CompositeRedirectAutomatic);
  }
  ~Watched() {
    if (pixmap_) XFreePixmap(dpy_, pixmap_);
    XCompositeUnredirectWindow(dpy_, w_, CompositeRedirectAutomatic);
    if (damage_) XDamageDestroy(dpy_, damage_);
    XFlush(dpy_);
  }

  void watch() {
    if (damage_) return;
    XDamageQueryExtension(dpy_, &damage_event_, &damage_error_);
    damage_ = XDamageCreate(dpy_, w_, XDamageReportNonEmpty);
    XSelectInput(dpy_, w_, StructureNotifyMask);
  }

  // What the app draws into parts that were covered comes after their
  // exposure: wait until the window has been still for a moment. A window
  // nothing covers is already whole. Whether it waited.
  bool settle(const screen::Rect& r) {
    if (!covered(dpy_, w_, r)) return false;
    watch();
    XSync(dpy_, False);
    // The first change comes once the app answers the exposure; then it is
    // done when nothing more has come for a while.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(2000);
    std::optional<Clock::time_point> quiet_until;
    for (;;) {
      const auto until = quiet_until ? std::min(deadline, *quiet_until) : std::min(deadline, start + std::chrono::milliseconds(1500));
      const auto now = Clock::now();
      if (now >= until) return true;
      if (wait_readable(dpy_, std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1)) &&
          events()) {
        quiet_until = Clock::now() + std::chrono::milliseconds(150);
      }
    }
  }

  // Takes the queued events: whether the window changed; gone_ when it went.
  bool events() {
    bool changed = false;
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == damage_event_ + XDamageNotify) changed = true;
      if (e.type == DestroyNotify || e.type == UnmapNotify) gone_ = true;
      if (e.type == ConfigureNotify) {
        resized_ = true;
        changed = true;
      }
    }
    if (changed) XDamageSubtract(dpy_, damage_, None, None);
    return changed;
  }

  // `known`: the window's frame read just before, when nothing can have
  // changed it since (no wait came between).
  screen::Capture capture(screen::Image& image, std::optional<screen::Rect> known = std::nullopt) {
    std::optional<screen::Rect> r = known ? known : frame(dpy_, w_);
    if (!r || gone_) return screen::Capture::Gone;
    if (resized_ && pixmap_) {
      XFreePixmap(dpy_, pixmap_);
      pixmap_ = 0;
    }
    resized_ = false;
    // A pixmap the server could not name (the window went) fails the read
    // that follows, which waits for its answer anyway.
    if (!pixmap_) pixmap_ = XCompositeNameWindowPixmap(dpy_, w_);
    const screen::Capture read = read_pixmap(dpy_, pixmap_, int(r->w), int(r->h), image);
    if (read == screen::Capture::Gone) pixmap_ = 0;
    return read;
  }

  bool gone() const { return gone_; }
  Display* dpy() const { return dpy_; }

 private:
  Display* dpy_;
  Window w_;
  int damage_event_ = 0, damage_error_ = 0;
  Damage damage_ = 0;
  Pixmap pixmap_ = 0;
  bool gone_ = false;
  bool resized_ = false;
};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The modifier keys of the window command's flags; cmd is Super.
std::vector<KeySym> modifier_keys(std::uint64_t flags) {
  std::vector<KeySym> out;
  if (flags & window_command::kCtrl) out.push_back(XK_Control_L);
  if (flags & window_command::kShift) out.push_back(XK_Shift_L);
  if (flags & window_command::kAlt) out.push_back(XK_Alt_L);
  if (flags & window_command::kCmd) out.push_back(XK_Super_L);
  return out;
}

struct Pointer {
  int x = 0, y = 0;
};

Pointer pointer(Display* dpy) {
  Window r = None, c = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, root_of(dpy), &r, &c, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

void tap(Display* dpy, KeyCode code, std::vector<KeySym> mods) {
  std::vector<KeyCode> held;
  for (KeySym m : mods) {
    if (KeyCode k = XKeysymToKeycode(dpy, m)) {
      XTestFakeKeyEvent(dpy, k, True, CurrentTime);
      held.push_back(k);
    }
  }
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XSync(dpy, False);
}

// A keycode without symbols, for keysyms the keyboard lacks.
KeyCode spare_keycode(Display* dpy) {
  int low = 0, high = 0;
  XDisplayKeycodes(dpy, &low, &high);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy, KeyCode(low), high - low + 1, &per);
  KeyCode found = 0;
  for (int k = high; k >= low && map; --k) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(k - low) * per + i] == NoSymbol;
    if (empty) {
      found = KeyCode(k);
      break;
    }
  }
  if (map) XFree(map);
  return found;
}

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + std::size_t(len) > text.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3f);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

KeySym keysym_for(char32_t cp) {
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if (cp == 0x08) return XK_BackSpace;
  if ((cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff)) return KeySym(cp);
  if (cp < 0x20 || cp == 0x7f) return NoSymbol;
  return KeySym(0x01000000 | cp);
}

bool wm_supports(Display* dpy, const char* name) {
  const Window root = root_of(dpy);
  std::vector<unsigned long> check = longs(dpy, root, atom(dpy, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  if (check.empty()) return false;
  for (unsigned long a : longs(dpy, root, atom(dpy, "_NET_SUPPORTED"), XA_ATOM)) {
    if (a == atom(dpy, name)) return true;
  }
  return false;
}

// Window under (x, y) at the top of the root's stacking.
Window top_at(Display* dpy, int x, int y) {
  Window child = None;
  int cx = 0, cy = 0;
  XTranslateCoordinates(dpy, root_of(dpy), root_of(dpy), x, y, &cx, &cy, &child);
  return child;
}

}  // namespace

Display* display() {
  static Display* dpy = [] {
    XSetErrorHandler(on_error);
    return XOpenDisplay(nullptr);
  }();
  return dpy;
}

std::optional<screen::Rect> frame(Display* dpy, unsigned long id) {
  const int before = g_errors;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, Window(id), &a) || g_errors != before) return std::nullopt;
  if (a.map_state != IsViewable) return std::nullopt;
  Window child = None;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(dpy, Window(id), root_of(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return screen::Rect{double(x), double(y), double(a.width), double(a.height)};
}

std::string title(Display* dpy, unsigned long id) { return title_of(dpy, Window(id)); }

bool front_at(Display* dpy, unsigned long id, int x, int y) {
  const Window top = toplevel(dpy, Window(id));
  if (top == None) return false;
  if (wm_supports(dpy, "_NET_ACTIVE_WINDOW")) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(id);
    e.xclient.message_type = atom(dpy, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the user's own request
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root_of(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy, False);
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (top_at(dpy, x, y) != top && Clock::now() < deadline) sleep_ms(10);
  } else {
    // No manager: above every app window, and below the windows that
    // manage themselves (menus, notifications, overlays), which stay above.
    std::vector<Window> order = stacking(dpy);
    auto at = std::find(order.begin(), order.end(), top);
    Window above = None;
    for (auto it = at == order.end() ? order.end() : at + 1; it != order.end(); ++it) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy, *it, &a) && a.override_redirect && a.map_state == IsViewable) {
        above = *it;
        break;
      }
    }
    if (above != None) {
      XWindowChanges change{};
      change.sibling = above;
      change.stack_mode = Below;
      XConfigureWindow(dpy, top, CWSibling | CWStackMode, &change);
    } else {
      XRaiseWindow(dpy, top);
    }
    XSetInputFocus(dpy, Window(id), RevertToParent, CurrentTime);
    XSync(dpy, False);
  }
  return top_at(dpy, x, y) == top;
}

bool focused(Display* dpy, unsigned long id) {
  std::optional<screen::Rect> r = frame(dpy, id);
  if (!r) return false;
  front_at(dpy, id, int(r->x + r->w / 2), int(r->y + r->h / 2));
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == PointerRoot || focus == None) return false;
  return toplevel(dpy, focus) == toplevel(dpy, Window(id));
}

void click(Display* dpy, int x, int y, int button, int count) {
  const Pointer was = pointer(dpy);
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  for (int i = 0; i < std::max(1, count); ++i) {
    XTestFakeButtonEvent(dpy, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(dpy, unsigned(button), False, CurrentTime);
    XSync(dpy, False);
    sleep_ms(40);
  }
  XTestFakeMotionEvent(dpy, -1, was.x, was.y, CurrentTime);
  XSync(dpy, False);
}

void scroll(Display* dpy, int x, int y, double dy, double dx) {
  const Pointer was = pointer(dpy);
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  // One wheel step for every 40 pixels, at least one for any amount.
  auto steps = [](double amount) { return amount == 0 ? 0 : std::clamp(int(std::abs(amount) / 40.0), 1, 100); };
  const int vertical = steps(dy), horizontal = steps(dx);
  for (int i = 0; i < vertical; ++i) {
    XTestFakeButtonEvent(dpy, dy > 0 ? 5 : 4, True, CurrentTime);
    XTestFakeButtonEvent(dpy, dy > 0 ? 5 : 4, False, CurrentTime);
  }
  for (int i = 0; i < horizontal; ++i) {
    XTestFakeButtonEvent(dpy, dx > 0 ? 7 : 6, True, CurrentTime);
    XTestFakeButtonEvent(dpy, dx > 0 ? 7 : 6, False, CurrentTime);
  }
  XSync(dpy, False);
  XTestFakeMotionEvent(dpy, -1, was.x, was.y, CurrentTime);
  XSync(dpy, False);
}

bool key(Display* dpy, unsigned code, std::uint64_t flags) {
  const KeySym sym = keysym_of(code);
  if (sym == 0) return false;
  const KeyCode k = XKeysymToKeycode(dpy, sym);
  if (k == 0) return false;
  tap(dpy, k, modifier_keys(flags));
  sleep_ms(15);
  return true;
}

void type(Display* dpy, const std::string& text) {
  KeyCode spare = 0;
  int chars = 0;
  for (char32_t cp : code_points(text)) {
    const KeySym sym = keysym_for(cp);
    if (sym == NoSymbol) continue;
    KeyCode k = XKeysymToKeycode(dpy, sym);
    std::vector<KeySym> mods;
    if (k != 0 && XkbKeycodeToKeysym(dpy, k, 0, 0) != sym) {
      if (XkbKeycodeToKeysym(dpy, k, 0, 1) == sym) mods.push_back(XK_Shift_L); else k = 0;
    }
    if (k == 0) {
      // A key the keyboard lacks: lend it a keycode nobody uses.
      if (spare == 0) spare = spare_keycode(dpy);
      if (spare == 0) continue;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(dpy, spare, 2, both, 1);
      XSync(dpy, False);
      k = spare;
    }
    tap(dpy, k, mods);
    // A pause after every 16 characters, as chunks of typed text get.
    if (++chars % 16 == 0) sleep_ms(15);
  }
  if (spare != 0) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy, spare, 2, none, 1);
    XSync(dpy, False);
  }
  if (chars % 16 != 0) sleep_ms(15);
}

}  // namespace x11

namespace screen {

bool screen_access() {
  Display* dpy = x11::display();
  return dpy != nullptr && x11::has_composite(dpy);
}

std::vector<Listed> windows(const std::vector<std::int32_t>& excluded) {
  std::vector<Listed> out;
  Display* dpy = x11::display();
  if (!dpy) return out;
  std::vector<Window> order = x11::client_windows(dpy);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Window w = *it;
    std::optional<Rect> r = x11::frame(dpy, w);
    if (!r || r->w < 40 || r->h < 40) continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || a.override_redirect || x11::other_layer(dpy, w)) continue;
    std::vector<unsigned long> pid = x11::longs(dpy, w, x11::atom(dpy, "_NET_WM_PID"), XA_CARDINAL);
    if (pid.empty() || pid[0] > 0x7fffffffUL) continue;
    Listed entry;
    entry.id = std::uint32_t(w);
    entry.pid = std::int32_t(pid[0]);
    if (std::find(excluded.begin(), excluded.end(), entry.pid) != excluded.end()) continue;
    entry.frame = *r;
    entry.title = x11::title_of(dpy, w);
    x11::names(dpy, w, entry.app, entry.bundle, entry.pid);
    out.push_back(std::move(entry));
  }
  return out;
}

bool screen_area(const Rect& rect, Image& image) {
  Display* dpy = x11::display();
  if (!dpy) return false;
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  const int x0 = std::max(0, int(std::floor(rect.x))), y0 = std::max(0, int(std::floor(rect.y)));
  const int x1 = std::min(sw, int(std::ceil(rect.x + rect.w))), y1 = std::min(sh, int(std::ceil(rect.y + rect.h)));
  if (x1 <= x0 || y1 <= y0) return false;
  return x11::read_pixels(dpy, x11::root_of(dpy), x0, y0, x1 - x0, y1 - y0, image) == x11::Read::Ok;
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  Display* dpy = x11::display();
  if (!dpy) return out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, x11::root_of(dpy), True, &n);
  for (int i = 0; info && i < n; ++i) {
    Monitor m;
    m.rect = {double(info[i].x), double(info[i].y), double(info[i].width), double(info[i].height)};
    m.id = info[i].noutput > 0 ? std::uint32_t(info[i].outputs[0]) : std::uint32_t(i + 1);
    if (info[i].primary) out.insert(out.begin(), m); else out.push_back(m);
  }
  if (info) XRRFreeMonitors(info);
  if (out.empty()) {
    out.push_back({1, {0, 0, double(DisplayWidth(dpy, DefaultScreen(dpy))), double(DisplayHeight(dpy, DefaultScreen(dpy)))}});
  }
  return out;
}

std::optional<Rect> frame(std::uint32_t id) {
  Display* dpy = x11::display();
  if (!dpy) return std::nullopt;
  return x11::frame(dpy, id);
}

Capture shot(std::uint32_t id, Image& image) {
  Display* dpy = x11::display();
  if (!dpy) return Capture::Failed;
  std::optional<Rect> r = x11::frame(dpy, id);
  if (!r) return Capture::Gone;
  x11::Watched watched(dpy, Window(id), false);
  if (watched.settle(*r)) return watched.capture(image);
  return watched.capture(image, r);
}

std::string stream(std::uint32_t id, double max_w, double max_h, int fps) {
  Display* dpy = x11::display();
  if (!dpy) return "no display";
  std::optional<Rect> r = x11::frame(dpy, id);
  if (!r) return "the window is not on screen";
  x11::Watched watched(dpy, Window(id), true);
  watched.settle(*r);
  const auto interval = std::chrono::microseconds(1000000 / fps);
  bool pending = true;  // the first frame goes out at once
  auto next = x11::Clock::now();
  for (;;) {
    if (pending && x11::Clock::now() >= next) {
      pending = false;
      Image image;
      if (watched.capture(image) == Capture::Gone) helper::finish(1);
      if (image.w > 0) {
        const window_command::Size size = window_command::fit(image.w, image.h, max_w, max_h);
        std::optional<Image> fitted = pixels::scaled(image, size.w, size.h);
        std::optional<std::string> jpeg = fitted ? pixels::jpeg(*fitted, 70) : std::nullopt;
        if (jpeg) {
          const std::uint32_t n = std::uint32_t(jpeg->size());
          std::string frame;
          frame.reserve(4 + jpeg->size());
          frame.push_back(char(n >> 24));
          frame.push_back(char(n >> 16));
          frame.push_back(char(n >> 8));
          frame.push_back(char(n));
          frame += *jpeg;
          helper::out::bytes(frame);
        }
      }
      next = x11::Clock::now() + interval;
    }
    auto wait = pending ? std::chrono::duration_cast<std::chrono::milliseconds>(next - x11::Clock::now())
                        : std::chrono::milliseconds(1000);
    if (x11::wait_readable_or_reader_gone(dpy, wait) && watched.events()) pending = true;
    if (watched.gone()) helper::finish(1);
  }
}

}  // namespace screen
