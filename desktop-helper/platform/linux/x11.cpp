// The X11 screen layer: the window list, window pictures through Composite
// (a window's own pixels, whatever covers it), change-driven frames through
// Damage, and XTest input.
#include "desktop-helper/platform/linux/x11.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "desktop-helper/out.h"
#include "desktop-helper/pixels.h"
#include "desktop-helper/platform/linux/x11_image.h"
#include "desktop-helper/platform/linux/x11_lib.h"
#include "desktop-helper/window.h"

namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;

int g_errors = 0;

int on_error(Display*, XErrorEvent*) {
  ++g_errors;
  return 0;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// A property's items (32-bit formats come as longs); empty when missing.
std::vector<unsigned long> longs(Display* dpy, Window w, Atom property, Atom type) {
  Atom got_type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, property, 0, 1 << 16, False, type, &got_type, &format, &n, &after, &data) ==
          Success &&
      data != nullptr && format == 32) {
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::string text_property(Display* dpy, Window w, Atom property, Atom type) {
  Atom got_type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, property, 0, 1 << 16, False, type, &got_type, &format, &n, &after, &data) ==
          Success &&
      data != nullptr && format == 8) {
    out.assign(reinterpret_cast<const char*>(data), n);
  }
  if (data) XFree(data);
  return out;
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

std::string comm_of(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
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

Window root_of(Display* dpy) { return DefaultRootWindow(dpy); }

// The root's child that holds `w` (its frame under a reparenting manager).
Window toplevel(Display* dpy, Window w) {
  const Window root = root_of(dpy);
  for (int depth = 0; depth < 64 && w != None; ++depth) {
    Window r = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) return None;
    if (kids) XFree(kids);
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return w;
}

// The root's children bottom to top.
std::vector<Window> stacking(Display* dpy) {
  Window r = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, root_of(dpy), &r, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

// The app windows bottom to top: the manager's stacking list when it keeps
// one, else the root's mapped children that manage themselves.
std::vector<Window> client_windows(Display* dpy) {
  const Window root = root_of(dpy);
  std::vector<unsigned long> listed = longs(dpy, root, atom(dpy, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (listed.empty()) listed = longs(dpy, root, atom(dpy, "_NET_CLIENT_LIST"), XA_WINDOW);
  if (!listed.empty()) return {listed.begin(), listed.end()};
  std::vector<Window> out;
  for (Window w : stacking(dpy)) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) continue;
    if (a.override_redirect || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    out.push_back(w);
  }
  return out;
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

// The Mac's virtual key codes and the keysyms they press here.
struct KeyRow {
  unsigned code;
  KeySym sym;
};
constexpr KeyRow kKeys[] = {
    {0, XK_a},          {1, XK_s},          {2, XK_d},         {3, XK_f},          {4, XK_h},
    {5, XK_g},          {6, XK_z},          {7, XK_x},         {8, XK_c},          {9, XK_v},
    {11, XK_b},         {12, XK_q},         {13, XK_w},        {14, XK_e},         {15, XK_r},
    {16, XK_y},         {17, XK_t},         {18, XK_1},        {19, XK_2},         {20, XK_3},
    {21, XK_4},         {22, XK_6},         {23, XK_5},        {24, XK_equal},     {25, XK_9},
    {26, XK_7},         {27, XK_minus},     {28, XK_8},        {29, XK_0},         {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},         {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},    {37, XK_l},         {38, XK_j},        {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},    {44, XK_slash},     {45, XK_n},
    {46, XK_m},         {47, XK_period},    {48, XK_Tab},      {49, XK_space},     {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},    {54, XK_Super_R},  {55, XK_Super_L},  {56, XK_Shift_L},   {57, XK_Caps_Lock},
    {58, XK_Alt_L},     {59, XK_Control_L}, {60, XK_Shift_R},  {61, XK_Alt_R},     {62, XK_Control_R},
    {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add}, {71, XK_Num_Lock}, {75, XK_KP_Divide},
    {76, XK_KP_Enter},  {78, XK_KP_Subtract}, {81, XK_KP_Equal}, {82, XK_KP_0},    {83, XK_KP_1},
    {84, XK_KP_2},      {85, XK_KP_3},      {86, XK_KP_4},     {87, XK_KP_5},      {88, XK_KP_6},
    {89, XK_KP_7},      {91, XK_KP_8},      {92, XK_KP_9},     {96, XK_F5},        {97, XK_F6},
    {98, XK_F7},        {99, XK_F3},        {100, XK_F8},      {101, XK_F9},       {103, XK_F11},
    {105, XK_F13},      {107, XK_F14},      {109, XK_F10},     {111, XK_F12},      {113, XK_F15},
    {114, XK_Insert},   {115, XK_Home},     {116, XK_Prior},   {117, XK_Delete},   {118, XK_F4},
    {119, XK_End},      {120, XK_F2},       {121, XK_Next},    {122, XK_F1},       {123, XK_Left},
    {124, XK_Right},    {125, XK_Down},     {126, XK_Up},
};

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

void names(Display* dpy, unsigned long id, std::string& app, std::string& bundle, std::int32_t& pid) {
  const Window w = Window(id);
  std::vector<unsigned long> pids = longs(dpy, w, atom(dpy, "_NET_WM_PID"), XA_CARDINAL);
  if (!pids.empty() && pids[0] <= 0x7fffffffUL) pid = std::int32_t(pids[0]);
  XClassHint hint{};
  std::string instance;
  if (XGetClassHint(dpy, w, &hint)) {
    if (hint.res_class) app = hint.res_class;
    if (hint.res_name) instance = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (app.empty() && pid > 0) app = comm_of(pid);
  bundle = text_property(dpy, w, atom(dpy, "_GTK_APPLICATION_ID"), atom(dpy, "UTF8_STRING"));
  if (bundle.empty()) bundle = instance;
}

std::string title(Display* dpy, unsigned long id) { return title_of(dpy, Window(id)); }

unsigned long active_window(Display* dpy) {
  std::vector<unsigned long> active = longs(dpy, root_of(dpy), atom(dpy, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!active.empty() && active[0] != None) return active[0];
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0;
  // The app window that holds the focused one.
  const Window top = toplevel(dpy, focus);
  for (Window w : client_windows(dpy)) {
    if (toplevel(dpy, w) == top) return w;
  }
  return 0;
}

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

unsigned long keysym_of(unsigned code) {
  for (const KeyRow& row : kKeys) {
    if (row.code == code) return row.sym;
  }
  return 0;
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
