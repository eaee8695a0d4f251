// The area picker on X11: one override-redirect window per monitor holding
// the keyboard and the pointer, drawn with Cairo over a dimmed copy of the
// screen (a server without a compositor has no translucent windows).
#include "desktop-helper/picker.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/platform/linux/x11.h"
#include "desktop-helper/platform/linux/x11_lib.h"
#include "desktop-helper/platform/screen.h"

namespace picker {
namespace {

// Lets the user choose a window, a whole monitor or a dragged area, and returns the choice, or
// nothing on a cancel or failure. pick() opens a display connection and runs an Overlay on it.
// open() copies the screen before it maps its windows, then takes the input; run() feeds events to
// handle(), which updates pointer_, start_, hovered_ and dirty_, and calls draw() when dirty_ is
// set. These positions are root coordinates; a finished area is turned into its monitor's own
// space. close() undoes what open() set up, before the connection goes.
struct Monitor {
  geometry::Rect rect;
  std::uint32_t id = 0;
  ::Window window = 0;
  cairo_surface_t* surface = nullptr;
};

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  for (const screen::Monitor& m : screen::monitors()) {
    Monitor one;
    one.rect = {m.rect.x, m.rect.y, m.rect.w, m.rect.h};
    one.id = m.id;
    out.push_back(one);
  }
  return out;
}

// The right and bottom edges are left out, so monitors side by side don't both claim a point: with
// one at x 0 and width 1920, x 1919 is inside and x 1920 belongs to its neighbour.
bool inside(const geometry::Rect& r, double x, double y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

class Overlay {
 public:
  // The window list is read once, before the picker's windows exist. hover() and the picked frame
  // go by this snapshot, so a window that moves later keeps its old frame here.
  Overlay(::Display* dpy, std::string hint) : dpy_(dpy), hint_(std::move(hint)), listed_(on_screen()) {}

  std::optional<Pick> run() {
    if (!open()) return std::nullopt;
    for (;;) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // The outer optional says the picker is finished; the inner one holds the pick and is
        // empty on a cancel. Queued events are drained before drawing, so a burst of motion costs
        // one redraw.
        if (std::optional<std::optional<Pick>> done = handle(e)) {
          close();
          // What was under the panels gets a moment to draw itself again
          // before the caller takes its picture.
          std::this_thread::sleep_for(std::chrono::milliseconds(120));
          return *done;
        }
      }
      if (dirty_) draw();
      // poll() watches the socket and can't see events Xlib has already queued, so the timeout
      // limits the wait for such an event to one second.
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
  }

 private:
  bool open() {
    const int screen = DefaultScreen(dpy_);
    const ::Window root = RootWindow(dpy_, screen);
    const int sw = DisplayWidth(dpy_, screen), sh = DisplayHeight(dpy_, screen);
    // The screen as it is now, before anything covers it.
    XImage* shot = XGetImage(dpy_, root, 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
    // The copy below moves four bytes per pixel, so another pixel size is turned down here, before
    // there is a window or a grab to undo.
    if (!shot || shot->bits_per_pixel != 32) {
      if (shot) XDestroyImage(shot);
      return false;
    }
    screen_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh);
    cairo_surface_flush(screen_);
    const int stride = cairo_image_surface_get_stride(screen_);
    for (int y = 0; y < sh; ++y) {
      std::memcpy(cairo_image_surface_get_data(screen_) + std::size_t(y) * std::size_t(stride),
                  shot->data + std::size_t(y) * std::size_t(shot->bytes_per_line), std::size_t(sw) * 4);
    }
    cairo_surface_mark_dirty(screen_);
    XDestroyImage(shot);
    monitors_ = monitors();
    Visual* visual = DefaultVisual(dpy_, screen);
    cursor_ = XCreateFontCursor(dpy_, XC_crosshair);
    for (Monitor& m : monitors_) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
      a.cursor = cursor_;
      a.background_pixmap = None;
      m.window = XCreateWindow(dpy_, root, int(m.rect.x), int(m.rect.y), unsigned(m.rect.w), unsigned(m.rect.h), 0,
                               CopyFromParent, InputOutput, visual, CWOverrideRedirect | CWEventMask | CWCursor | CWBackPixmap, &a);
      XMapRaised(dpy_, m.window);
      m.surface = cairo_xlib_surface_create(dpy_, m.window, visual, int(m.rect.w), int(m.rect.h));
    }
    XSync(dpy_, False);
    // The keyboard and the pointer are the picker's until it closes.
    const ::Window first = monitors_.front().window;
    bool grabbed = false;
    for (int i = 0; i < 200 && !grabbed; ++i) {
      // With owner_events False, events come relative to the first window wherever the pointer is,
      // so handle() reads the root coordinates. A try fails while another client holds a grab or
      // the window is not viewable yet; 200 tries 5 ms apart last about a second.
      grabbed = XGrabPointer(dpy_, first, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, cursor_, CurrentTime) == GrabSuccess &&
                XGrabKeyboard(dpy_, first, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
      if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Named once it holds the input: what the user does from now on is its.
    for (Monitor& m : monitors_) XStoreName(dpy_, m.window, "voro-ai picker");
    XSync(dpy_, False);
    ::Window r = None, c = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
    pointer_ = {double(rx), double(ry)};
    hover(pointer_);
    dirty_ = true;
    return true;
  }

  void close() {
    XUngrabPointer(dpy_, CurrentTime);
    XUngrabKeyboard(dpy_, CurrentTime);
    for (Monitor& m : monitors_) {
      cairo_surface_destroy(m.surface);
      XDestroyWindow(dpy_, m.window);
    }
    XFreeCursor(dpy_, cursor_);
    cairo_surface_destroy(screen_);
    // Waits until the server has handled the removals, so the pause in run() starts after the
    // windows are gone.
    XSync(dpy_, False);
  }

  const Monitor& monitor_at(geometry::Point p) const {
    for (const Monitor& m : monitors_) {
      if (inside(m.rect, p.x, p.y)) return m;
    }
    return monitors_.front();
  }

  // The first entry holding the point wins, so the order of listed_ decides between overlapping
  // windows. Ids are compared so that motion inside one window asks for no redraw.
  void hover(geometry::Point p) {
    const Listed* found = nullptr;
    for (const Listed& w : listed_) {
      if (inside(w.frame, p.x, p.y)) {
        found = &w;
        break;
      }
    }
    const std::optional<std::uint32_t> now = found ? std::optional(found->id) : std::nullopt;
    if (now != (hovered_ ? std::optional(hovered_->id) : std::nullopt)) {
      hovered_ = found ? std::optional(*found) : std::nullopt;
      dirty_ = true;
    }
  }

  // A pick (or a cancel, none) ends the picker; nothing otherwise.
  std::optional<std::optional<Pick>> handle(const XEvent& e) {
    switch (e.type) {
      case Expose: dirty_ = true; break;
      case MotionNotify:
        pointer_ = {double(e.xmotion.x_root), double(e.xmotion.y_root)};
        if (start_) dirty_ = true; else hover(pointer_);
        break;
      case ButtonPress:
        pointer_ = {double(e.xbutton.x_root), double(e.xbutton.y_root)};
        if (e.xbutton.button == Button3) return std::optional<Pick>();
        if (e.xbutton.button == Button1) {
          start_ = pointer_;
          dirty_ = true;
        }
        break;
      case ButtonRelease: {
        if (e.xbutton.button != Button1 || !start_) break;
        pointer_ = {double(e.xbutton.x_root), double(e.xbutton.y_root)};
        const geometry::Rect r = geometry::normalized(*start_, pointer_);
        const Monitor& m = monitor_at(*start_);
        start_.reset();
        // Too small in either direction counts as a click, so a long but very thin drag picks the
        // window under the pointer, or the whole monitor where there is none.
        if (r.w < kClick || r.h < kClick) {
          hover(pointer_);
          if (hovered_) return std::optional<Pick>(Window{hovered_->id, hovered_->frame});
          return std::optional<Pick>(Display{m.id});
        }
        // Whole points in the monitor's own space, holding the drag.
        const double x0 = std::floor(r.x - m.rect.x), y0 = std::floor(r.y - m.rect.y);
        // For a monitor at x 1920, a drag from 2020.5 to 2320.5 gives x0 = floor(100.5) = 100 and
        // x1 = ceil(400.5) = 401, a width of 301 that holds it whole.
        const double x1 = std::ceil(r.x + r.w - m.rect.x), y1 = std::ceil(r.y + r.h - m.rect.y);
        return std::optional<Pick>(Region{{x0, y0, x1 - x0, y1 - y0}, m.id});
      }
      case KeyPress: {
        const KeySym sym = XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0);
        if (sym == XK_Escape) return std::optional<Pick>();
        if (sym == XK_Return || sym == XK_KP_Enter) return std::optional<Pick>(Display{monitor_at(pointer_).id});
        break;
      }
      default: break;
    }
    return std::nullopt;
  }

  void label(cairo_t* cr, const std::string& text, double right_or_center, double top, bool centred) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_text_extents_t ext{};
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_font_extents_t font{};
    cairo_font_extents(cr, &font);
    // The text starts at x, and the pill behind it reaches 12 further on each side. Right-aligned
    // at 500 with an advance of 60, the text starts at 440 and the pill spans 428 to 512.
    const double x = centred ? right_or_center - ext.x_advance / 2 : right_or_center - ext.x_advance;
    const double bw = ext.x_advance + 24, bh = font.ascent + font.descent + 12;
    const double bx = x - 12, by = top - 6, radius = bh / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, bx + bw - radius, by + radius, radius, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, bx + radius, by + radius, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.08, 0.86);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x, top + font.ascent);
    cairo_show_text(cr, text.c_str());
  }

  void draw() {
    dirty_ = false;
    for (const Monitor& m : monitors_) {
      cairo_t* cr = cairo_create(m.surface);
      cairo_translate(cr, -m.rect.x, -m.rect.y);  // root coordinates from here on
      cairo_set_source_surface(cr, screen_, 0, 0);
      cairo_paint(cr);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.32);
      cairo_paint(cr);
      // Paints the undimmed copy back inside r. The restore drops the clip, which would otherwise
      // cut off the border and label drawn next.
      auto clear = [&](const geometry::Rect& r) {
        cairo_save(cr);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        cairo_clip(cr);
        cairo_set_source_surface(cr, screen_, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
      };
      if (!start_ && hovered_) {
        const geometry::Rect& r = hovered_->frame;
        clear(r);
        cairo_set_source_rgba(cr, 0.04, 0.52, 1.0, 0.18);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.04, 0.52, 1.0);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, r.x + 1, r.y + 1, r.w - 2, r.h - 2);
        cairo_stroke(cr);
      }
      if (start_) {
        const geometry::Rect r = geometry::normalized(*start_, pointer_);
        clear(r);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 1);
        // Half a pixel out, the 1-wide line fills the pixels just around the area: at r.x = 100 it
        // covers 99 to 100 and hides nothing of the selection.
        cairo_rectangle(cr, r.x - 0.5, r.y - 0.5, r.w + 1, r.h + 1);
        cairo_stroke(cr);
        label(cr, std::to_string(long(r.w)) + " × " + std::to_string(long(r.h)), r.x + r.w, r.y + r.h + 6, false);
      }
      if (inside(m.rect, pointer_.x, pointer_.y) && !hint_.empty()) {
        label(cr, hint_, m.rect.x + m.rect.w / 2, m.rect.y + 64, true);
      }
      cairo_destroy(cr);
      cairo_surface_flush(m.surface);
    }
    XFlush(dpy_);
  }

  ::Display* dpy_;
  std::string hint_;
  std::vector<Listed> listed_;
  std::vector<Monitor> monitors_;
  cairo_surface_t* screen_ = nullptr;
  Cursor cursor_ = 0;
  geometry::Point pointer_;
  // Set from the left button's press to its release; while it is set the drag is drawn and motion
  // does not call hover().
  std::optional<geometry::Point> start_;
  std::optional<Listed> hovered_;
  bool dirty_ = false;
};

}  // namespace

// Leaves out this process's own windows and those 40 or less in width or height. The order of
// screen::windows() is kept, as hover() depends on it.
std::vector<Listed> on_screen() {
  std::vector<Listed> out;
  for (const screen::Listed& w : screen::windows({std::int32_t(::getpid())})) {
    if (w.frame.w <= 40 || w.frame.h <= 40) continue;
    out.push_back({w.id, {w.frame.x, w.frame.y, w.frame.w, w.frame.h}, w.app});
  }
  return out;
}

std::optional<Pick> pick(const std::string& hint) {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<Pick> picked = Overlay(dpy, hint).run();
  XCloseDisplay(dpy);
  return picked;
}

}  // namespace picker
