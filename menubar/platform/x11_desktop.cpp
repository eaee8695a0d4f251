// The island's desktop facts read from the X server.
#include "menubar/platform/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "x11/windows.h"

namespace platform::x11_desktop {
namespace {

// A rectangle in the root window's pixels, y growing downwards; flip() in read() turns one into
// the island's frame.
struct XRect {
  long x = 0, y = 0, w = 0, h = 0;
};

// The overlap runs from the larger of the near edges to the smaller of the far ones. Rectangles
// that only touch give nullopt, so a result has width and height above 0: spans 0 to 1920 and 1920
// to 3840 meet at l = r = 1920.
std::optional<XRect> intersect(const XRect& a, const XRect& b) {
  long l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  long r = std::min(a.x + a.w, b.x + b.w), bot = std::min(a.y + a.h, b.y + b.h);
  if (r <= l || bot <= t) return std::nullopt;
  return XRect{l, t, r - l, bot - t};
}

}  // namespace

void DisplayCloser::operator()(Display* dpy) const {
  if (dpy) XCloseDisplay(dpy);
}
DisplayHandle open_display() { return DisplayHandle(XOpenDisplay(nullptr)); }

island::Desktop read(Display* dpy) {
  island::Desktop d;
  if (!dpy) return d;
  Window root = DefaultRootWindow(dpy);
  std::vector<XRect> monitors;
  int n = 0;
  // True asks for active monitors only. The array belongs to Xlib's side, so its values are copied
  // out before it is freed.
  if (XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n)) {
    for (int i = 0; i < n; ++i) {
      XRect r{info[i].x, info[i].y, info[i].width, info[i].height};
      // The front entry becomes the origin below, so the primary goes there; with none marked, the
      // first one reported takes its place.
      if (info[i].primary) monitors.insert(monitors.begin(), r);
      else monitors.push_back(r);
    }
    XRRFreeMonitors(info);
  }
  // Without monitors the whole default screen stands in, which keeps front() below valid.
  if (monitors.empty()) {
    Screen* s = DefaultScreenOfDisplay(dpy);
    monitors.push_back(XRect{0, 0, WidthOfScreen(s), HeightOfScreen(s)});
  }
  // The work area of the current desktop, as one rectangle of the root.
  std::optional<XRect> work;
  auto area = x11::longs(dpy, root, x11::atom(dpy, "_NET_WORKAREA"), XA_CARDINAL);
  auto current = x11::longs(dpy, root, x11::atom(dpy, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  // The work area holds four values a desktop: desktop 1 reads values 4 to 7 and needs at least 8.
  // A shorter list leaves work empty.
  std::size_t desk = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (area.size() >= 4 * (desk + 1)) {
    work = XRect{static_cast<long>(area[4 * desk]), static_cast<long>(area[4 * desk + 1]),
                 static_cast<long>(area[4 * desk + 2]), static_cast<long>(area[4 * desk + 3])};
  }
  const XRect& primary = monitors.front();
  const double bottom = static_cast<double>(primary.y + primary.h);
  // With a 1920x1080 primary at 0,0, a 1280x1024 monitor at 1920,0 gets x 1920 and y 1080 - 1024 =
  // 56, the height of its lower edge above the primary's.
  auto flip = [&](const XRect& r) {
    return island::Frame{static_cast<double>(r.x - primary.x), bottom - static_cast<double>(r.y + r.h),
                         static_cast<double>(r.w), static_cast<double>(r.h)};
  };
  for (const XRect& m : monitors) {
    island::Screen s;
    s.frame = flip(m);
    // A monitor that the work area misses altogether counts as wholly visible.
    std::optional<XRect> visible = work ? intersect(m, *work) : std::nullopt;
    s.visible = flip(visible.value_or(m));
    d.screens.push_back(s);
  }
  d.main = 0;
  Window root_back = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // False means the pointer is on another X screen; d.pointer then keeps its default.
  if (XQueryPointer(dpy, root, &root_back, &child, &rx, &ry, &wx, &wy, &mask)) {
    d.pointer = {static_cast<double>(rx - primary.x), bottom - static_cast<double>(ry)};
  }
  return d;
}

std::optional<island::FrontApp> front_app(Display* dpy) {
  if (!dpy) return std::nullopt;
  const unsigned long window = x11::active_window(dpy);
  if (window == 0) return std::nullopt;
  std::string app;
  island::FrontApp front;
  std::int32_t pid = 0;
  x11::names(dpy, window, app, front.bundle, pid);
  if (pid > 0) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator, so the string is built from the returned length; on failure the
    // executable stays unset and the app is still reported.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0) front.executable = std::string(buf, static_cast<std::size_t>(n));
  }
  return front;
}

bool display_asleep(Display* dpy) {
  if (!dpy) return false;
  int event = 0, error = 0;
  if (!DPMSQueryExtension(dpy, &event, &error) || !DPMSCapable(dpy)) return false;
  CARD16 level = 0;
  BOOL on = False;
  if (!DPMSInfo(dpy, &level, &on)) return false;
  // The level means something only while DPMS is enabled; standby, suspend and off all count as
  // asleep.
  return on && level != DPMSModeOn;
}

}  // namespace platform::x11_desktop
