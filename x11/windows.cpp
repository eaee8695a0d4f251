#include "x11/windows.h"

#include <fstream>

// The helper's build calls Xlib through the table it opens on first use;
// the tray app's calls the library it links.
#if VORO_X11_LOADED
#include "desktop-helper/platform/linux/x11_lib.h"
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace x11 {

unsigned long atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

unsigned long root_of(Display* dpy) { return DefaultRootWindow(dpy); }

std::vector<unsigned long> longs(Display* dpy, unsigned long w, unsigned long property, unsigned long type) {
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

std::string text_property(Display* dpy, unsigned long w, unsigned long property, unsigned long type) {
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

std::string comm_of(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

unsigned long toplevel(Display* dpy, unsigned long w) {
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

std::vector<unsigned long> stacking(Display* dpy) {
  Window r = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  std::vector<unsigned long> out;
  if (XQueryTree(dpy, root_of(dpy), &r, &parent, &kids, &n) && kids) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

std::vector<unsigned long> client_windows(Display* dpy) {
  const Window root = root_of(dpy);
  std::vector<unsigned long> listed = longs(dpy, root, atom(dpy, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (listed.empty()) listed = longs(dpy, root, atom(dpy, "_NET_CLIENT_LIST"), XA_WINDOW);
  if (!listed.empty()) return listed;
  std::vector<unsigned long> out;
  for (Window w : stacking(dpy)) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) continue;
    if (a.override_redirect || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    out.push_back(w);
  }
  return out;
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

}  // namespace x11
