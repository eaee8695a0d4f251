// The island's window under GTK on X11.
#include "menubar/platform/island_window.h"

#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "menubar/island/controller/events.h"
#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/render.h"
#include "menubar/platform/platform.h"

namespace platform {

// Draws the island in a popup window of its own and turns what the user does there into island
// events; a platform without such a window hands out no surface. Input from GTK signals and from a
// second X connection goes to the island code, and wake_ then ends the app loop's wait. In the
// other direction the caller sets a frame, then a layer tree with its outline, and a tick callback
// repaints for as long as step() reports movement. Screen positions and drawn paths have y upward
// on the island's side and downward on X's and cairo's, so both are flipped on the way.
std::unique_ptr<island::Surface> Platform::island_surface() { return nullptr; }

}  // namespace platform

// Xlib after the first line of code, so that this file is compiled on its
// own: its macros (Status, Bool, None) would reach other files' code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace platform {
namespace {

// The layer path (origin bottom left, y up) on a cairo canvas `height` high.
void trace(cairo_t* cr, const island::draw::Path& path, double height) {
  // Cairo counts y downward, so every y is subtracted from the height: on a canvas 100 high, a
  // point at y 30 lands at 70. x is the same on both sides.
  for (const auto& s : path.steps()) {
    switch (s.op) {
      case island::draw::Path::Op::Move: cairo_move_to(cr, s.p[0], height - s.p[1]); break;
      case island::draw::Path::Op::Line: cairo_line_to(cr, s.p[0], height - s.p[1]); break;
      case island::draw::Path::Op::Curve:
        cairo_curve_to(cr, s.p[0], height - s.p[1], s.p[2], height - s.p[3], s.p[4], height - s.p[5]);
        break;
      case island::draw::Path::Op::Close: cairo_close_path(cr); break;
    }
  }
}

// The callbacks below hold a plain pointer to this object, so it must stay at one address, and the
// destructor has to remove those that could still run after it.
class IslandWindow : public island::Surface {
 public:
  IslandWindow(GdkDisplay* display, std::function<void()> wake) : display_(display), wake_(std::move(wake)) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);  // override-redirect: no manager places or focuses it
    GdkScreen* screen = gdk_display_get_default_screen(display_);
    gtk_window_set_screen(GTK_WINDOW(window_), screen);
    gtk_window_set_title(GTK_WINDOW(window_), "Voro island");
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_app_paintable(window_, TRUE);
    // Read once, here. reshape() later decides by it whether the drawn shape must be cut as well
    // as the input shape.
    composited_ = gdk_screen_is_composited(screen);
    // An X window's visual is fixed when the window is created, so this has to come before the
    // realize at the end of the constructor. Without a compositor alpha would not let the desktop
    // show through, and the default visual stays.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && composited_)
      gtk_widget_set_visual(window_, rgba);
    // X sends a window only the events it selected, so a pointer handler connected below would
    // stay silent if its event were not named here.
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_LEAVE_NOTIFY_MASK);
    // TRUE stops the emission, so GTK's default drawing does not run after ours.
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<IslandWindow*>(self)->draw(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                       static_cast<IslandWindow*>(self)->record({island::UiEvent::Move{e->x, e->y}});
                       return TRUE;
                     }),
                     this);
    // Leaving is told as an ordinary Move at the point where the pointer crossed out. Without it
    // the last recorded position would stay inside the window.
    g_signal_connect(window_, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* e, gpointer self) -> gboolean {
                       static_cast<IslandWindow*>(self)->record({island::UiEvent::Move{e->x, e->y}});
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* w = static_cast<IslandWindow*>(self);
                       if (e->type != GDK_BUTTON_PRESS) return TRUE;  // double clicks come as two presses too
                       // Button 1 is a press and button 3 asks for the menu; other buttons are
                       // swallowed without an event.
                       if (e->button == 1) w->record({island::UiEvent::Press{e->x, e->y}});
                       else if (e->button == 3) w->record({island::UiEvent::Menu{e->x, e->y}});
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       if (e->button == 1) static_cast<IslandWindow*>(self)->record({island::UiEvent::Release{e->x, e->y}});
                       return TRUE;
                     }),
                     this);
    // Files dropped from a file manager: XDND offering text/uri-list.
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    // No defaults are asked of GTK, so the three handlers below carry the whole protocol:
    // drag-motion answers with a status, drag-drop requests the data, and drag-data-received
    // finishes the drag.
    gtk_drag_dest_set(window_, GtkDestDefaults(0), &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(window_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer self) -> gboolean {
                       // GDK_NONE means that the source offers nothing on our target list, that
                       // is, no text/uri-list.
                       const bool files = gtk_drag_dest_find_target(widget, context, nullptr) != GDK_NONE;
                       // The source waits for an answer to its motion, so one is sent in both
                       // cases; action 0 refuses the drop at this point.
                       gdk_drag_status(context, files ? GDK_ACTION_COPY : GdkDragAction(0), time);
                       static_cast<IslandWindow*>(self)->record(
                           {island::UiEvent::DragOver{double(x), double(y), files ? 1u : 0u}});
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                    gpointer) -> gboolean {
                       GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
                       // FALSE tells GTK that this is no place to drop, and no data is requested.
                       // After TRUE we owe the source a gtk_drag_finish().
                       if (target == GDK_NONE) return FALSE;
                       // The data does not come back from this call; it arrives later through
                       // drag-data-received.
                       gtk_drag_get_data(widget, context, target, time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                    guint, guint time, gpointer self) {
                       std::vector<std::string> paths;
                       // Null when the selection holds no URI list; paths then stays empty and the
                       // drop is finished as failed.
                       if (gchar** uris = gtk_selection_data_get_uris(data)) {
                         for (gchar** u = uris; *u; ++u) {
                           // Only local files: other addresses have no path.
                           if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                             // The string is copied into the vector, so GLib's own copy can be
                             // freed right after.
                             paths.emplace_back(path);
                             g_free(path);
                           }
                         }
                         g_strfreev(uris);
                       }
                       // Taken before the vector is moved into the event, since its contents are
                       // unspecified afterwards.
                       const bool some = !paths.empty();
                       // Recorded with an empty list too, so the island hears of the drop even
                       // when none of the URIs was a local file.
                       static_cast<IslandWindow*>(self)->record(
                           {island::UiEvent::Dropped{std::move(paths), double(x), double(y)}});
                       // The first flag reports success to the source. The second one, FALSE, says
                       // that it need not delete the originals, as the drop is a copy.
                       gtk_drag_finish(context, some, FALSE, time);
                     }),
                     this);
    // Creates the X window without showing it. reshape() and popup() do nothing on an unrealized
    // window, so this lets a shape be set before the first show().
    gtk_widget_realize(window_);
    watch_root();
  }

  ~IslandWindow() override {
    // Callbacks go before what they use: the tick before its widget, and the descriptor watch
    // before the connection it reads. Closing the connection first would leave the main loop
    // polling a closed descriptor.
    if (tick_) gtk_widget_remove_tick_callback(window_, tick_);
    if (watch_) g_source_remove(watch_);
    if (raw_) XCloseDisplay(raw_);
    gtk_widget_destroy(window_);
  }

  // Has to come before show() and changed(): both build the input mask from the stored frame, and
  // drawing flips y by its height.
  void set_frame(const island::Frame& frame) override {
    frame_ = frame;
    // Screen points, origin bottom left of the primary monitor, to X's top left.
    const GdkRectangle primary = primary_area();
    const int x = primary.x + static_cast<int>(std::lround(frame.x));
    // X wants the top edge, which is y + h on the island's side. On a 1920 by 1080 monitor at 0,0,
    // a frame with y 1000 and h 80 gives 0 + 1080 - 1080 = 0, the top of the screen.
    const int y = primary.y + primary.height - static_cast<int>(std::lround(frame.y + frame.h));
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(frame.w), static_cast<int>(frame.h));
    // The size request goes along with the resize, because GTK does not make a window smaller than
    // its content's minimum and would otherwise be free to pick another minimum.
    gtk_widget_set_size_request(window_, static_cast<int>(frame.w), static_cast<int>(frame.h));
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  void show() override {
    gtk_widget_show(window_);
    visible_ = true;
    reshape();
  }
  void hide() override {
    gtk_widget_hide(window_);
    visible_ = false;
  }
  bool visible() const override { return visible_; }

  // The reverse of the flip in set_frame(): with a 1080 high monitor at 0,0, a pointer 10 pixels
  // below the top comes back as y 1070. On a monitor left of the primary one x is negative.
  island::Point pointer() const override {
    GdkSeat* seat = gdk_display_get_default_seat(display_);
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    const GdkRectangle primary = primary_area();
    return {double(x - primary.x), double(primary.y + primary.height - y)};
  }

  void set_label(const std::string& label) override {
    if (AtkObject* accessible = gtk_widget_get_accessible(window_)) atk_object_set_name(accessible, label.c_str());
  }
  void announce(const std::string&) override {}

  void changed(const island::draw::Layer& root, const std::optional<island::draw::Path>& outline,
               const nlohmann::ordered_json*) override {
    // Only the address of the tree is kept, so it must stay valid until the next changed() or the
    // end of this window; each repaint reads it again. The outline is copied.
    root_ = &root;
    outline_ = outline;
    reshape();
    gtk_widget_queue_draw(window_);
    // One tick callback at a time: a change during a running animation joins the one already
    // there, since a second would call step() twice per frame.
    if (!tick_) {
      tick_ = gtk_widget_add_tick_callback(window_,
                                           +[](GtkWidget* widget, GdkFrameClock*, gpointer self) -> gboolean {
                                             auto* w = static_cast<IslandWindow*>(self);
                                             const bool moving = w->step && w->step();
                                             // Queued even when step() has just reported the end,
                                             // so that the final state is painted too.
                                             gtk_widget_queue_draw(widget);
                                             if (moving) return G_SOURCE_CONTINUE;
                                             // Cleared before the callback removes itself. The
                                             // next changed() can then install a new one, and the
                                             // destructor does not remove an id that is gone.
                                             w->tick_ = 0;
                                             return G_SOURCE_REMOVE;
                                           },
                                           this, nullptr);
    }
  }

  // The menu pops up under the pointer at the window point; a choice goes
  // to `pick` from GTK's main loop, which is the app's.
  void popup(const MenuEntries& entries, double x, double y, std::function<void(std::int64_t)> pick) override {
    if (entries.empty() || !gtk_widget_get_realized(window_)) return;
    GtkWidget* menu = gtk_menu_new();
    // The choice comes after this function has returned, so the callback moves to the heap. The
    // menu owns it from here and deletes it when the menu object itself goes.
    auto* chosen = new std::function<void(std::int64_t)>(std::move(pick));
    g_object_set_data_full(G_OBJECT(menu), "voro-pick", chosen,
                           +[](gpointer data) { delete static_cast<std::function<void(std::int64_t)>*>(data); });
    for (const auto& [title, tag] : entries) {
      GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
      // The tag travels in the pointer itself, with nothing allocated; the activate handler casts
      // it back.
      g_object_set_data(G_OBJECT(item), "voro-tag", reinterpret_cast<gpointer>(static_cast<std::intptr_t>(tag)));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer menu_widget) {
                         auto* act = static_cast<std::function<void(std::int64_t)>*>(
                             g_object_get_data(G_OBJECT(menu_widget), "voro-pick"));
                         const auto tag = reinterpret_cast<std::intptr_t>(g_object_get_data(G_OBJECT(self), "voro-tag"));
                         if (act && *act) (*act)(static_cast<std::int64_t>(tag));
                       }),
                       menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The menu goes when it closes.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* self, gpointer) {
                       // Destroyed from an idle callback, not here: GTK deactivates a menu before
                       // it activates the chosen item, so destroying it at once would take the
                       // items away before the pick had run.
                       g_idle_add(+[](gpointer widget) -> gboolean {
                         gtk_widget_destroy(static_cast<GtkWidget*>(widget));
                         return G_SOURCE_REMOVE;
                       }, self);
                     }),
                     nullptr);
    // A one-pixel rectangle stands for the point, and the menu's top left corner is put on its top
    // left corner.
    const GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(window_), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

 private:
  // Without a primary monitor the first one counts as primary. With no monitor at all the area is
  // all zeros, and positions are then flipped around 0.
  GdkRectangle primary_area() const {
    GdkRectangle area{0, 0, 0, 0};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
    if (!monitor) monitor = gdk_display_get_monitor(display_, 0);
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
  }

  // Pushes first and wakes after, so that the loop finds the event when its wait ends.
  void record(island::UiEvent event) {
    island::push(std::move(event));
    if (wake_) wake_();
  }

  void draw(cairo_t* cr) {
    cairo_save(cr);
    // SOURCE replaces the pixels, alpha included, where the default operator would blend a
    // transparent colour and leave the last frame standing. The restore brings the default back
    // for the layers.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (root_) island::draw::paint(cr, *root_, frame_.h, island::draw::Animator::media_time());
  }

  // Input follows the outline always; the drawn shape only without a
  // compositor (with one, the transparent pixels show what is below).
  void reshape() {
    if (!gtk_widget_get_realized(window_) || frame_.w <= 0 || frame_.h <= 0) return;
    const int w = static_cast<int>(frame_.w), h = static_cast<int>(frame_.h);
    // One bit per pixel, as a shape knows only inside and outside. A new image starts clear, so
    // without an outline the region is empty and no click lands on the window.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
    cairo_t* cr = cairo_create(mask);
    if (outline_) {
      trace(cr, *outline_, frame_.h);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    cairo_surface_destroy(mask);
    gtk_widget_input_shape_combine_region(window_, region);
    // An empty region still counts as a shape here; only a null one would remove the shape and
    // make the whole rectangle take input again.
    if (!composited_) gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
  }

  // XInput2 raw events on the root window of a connection of our own: every
  // press and move on the screen, whichever window has them.
  void watch_root() {
    if (!GDK_IS_X11_DISPLAY(display_)) return;
    // With a separate connection, the raw events and their cookies stay out of GDK's own event
    // queue.
    raw_ = XOpenDisplay(gdk_display_get_name(display_));
    if (!raw_) return;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    // Version 2 has to be announced before XInput2 events are selected. On failure raw_ goes back
    // to null and watch_ stays 0, which the destructor takes as nothing to undo.
    if (!XQueryExtension(raw_, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(raw_, &major, &minor) != Success) {
      std::fprintf(stderr, "voro-menubar: the X server has no XInput 2: the island sees no presses outside it\n");
      XCloseDisplay(raw_);
      raw_ = nullptr;
      return;
    }
    xi_opcode_ = opcode;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(raw_, DefaultRootWindow(raw_), &mask, 1);
    // Nothing here waits for a reply, so the selection could otherwise sit in Xlib's buffer and no
    // event would come.
    XFlush(raw_);
    watch_ = g_unix_fd_add(ConnectionNumber(raw_), G_IO_IN,
                           +[](gint, GIOCondition, gpointer self) -> gboolean {
                             static_cast<IslandWindow*>(self)->drain_raw();
                             return G_SOURCE_CONTINUE;
                           },
                           this);
  }

  void drain_raw() {
    bool recorded = false;
    // Emptied to the end, since Xlib may read several events at once and the descriptor does not
    // signal again for those already in its queue. The queries below can pull in more, which the
    // next XPending() finds.
    while (XPending(raw_)) {
      XEvent ev;
      XNextEvent(raw_, &ev);
      if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != xi_opcode_) continue;
      if (!XGetEventData(raw_, &ev.xcookie)) continue;
      const int type = ev.xcookie.evtype;
      int detail = 0;
      // The button's number, copied out because the event data is freed just below.
      if (type == XI_RawButtonPress || type == XI_RawButtonRelease)
        detail = static_cast<XIRawEvent*>(ev.xcookie.data)->detail;
      XFreeEventData(raw_, &ev.xcookie);
      Window root_back, child;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int buttons = 0;
      // Raw events carry device values and not a place on the screen, so the position is asked
      // for. It is the pointer's place now, which may be a little past the event's.
      XQueryPointer(raw_, DefaultRootWindow(raw_), &root_back, &child, &rx, &ry, &wx, &wy, &buttons);
      const GdkRectangle primary = primary_area();
      const double x = rx - primary.x, y = primary.y + primary.height - ry;
      island::Global kind;
      if (type == XI_RawButtonPress && detail == 1) {
        // Our own window's presses come as its own events.
        if (inside_window(rx, ry)) continue;
        kind = island::Global::Down;
      } else if (type == XI_RawButtonRelease && detail == 1) {
        kind = island::Global::Up;
      } else if (type == XI_RawMotion) {
        // A motion event names no button, so the button state from the query tells a drag from a
        // plain move.
        kind = (buttons & Button1Mask) ? island::Global::Dragged : island::Global::Moved;
      } else {
        continue;
      }
      // A press passes -1 in place of an owner. The other kinds pass the window that owns the drag
      // selection, which is 0 when there is none.
      const std::int64_t drag = kind == island::Global::Down ? -1 : static_cast<std::int64_t>(dnd_owner());
      // The file check is handed over as a callback, so its round trips to the server are made
      // only if on_global() calls it.
      recorded |= island::on_global(kind, x, y, drag, [this](std::int64_t) { return dnd_offers_files(); });
    }
    // One wake for the whole batch, however many events were recorded.
    if (recorded && wake_) wake_();
  }

  bool inside_window(int rx, int ry) const {
    if (!visible_) return false;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    // Right and bottom edges are outside: a window at x 668 and 584 wide holds 668 to 1251.
    return rx >= x && rx < x + w && ry >= y && ry < y + h;
  }

  Window dnd_owner() const { return XGetSelectionOwner(raw_, XInternAtom(raw_, "XdndSelection", False)); }

  // Whether the drag source offers "text/uri-list" (its XdndTypeList).
  bool dnd_offers_files() const {
    const Window owner = dnd_owner();
    if (owner == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(raw_, "XdndTypeList", False);
    const Atom uri = XInternAtom(raw_, "text/uri-list", False);
    bool files = false;
    // Reads at most 64 atoms. If the owner has no such property, the call still succeeds with a
    // count of 0, and the answer is false.
    if (XGetWindowProperty(raw_, owner, list, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      // Xlib returns 32-bit properties as an array of C longs, which is what Atom is, so the cast
      // also holds where a long has 64 bits.
      const Atom* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) files |= atoms[i] == uri;
      XFree(data);
    }
    return files;
  }

  // Not owned: the display has to stay open for as long as this window.
  GdkDisplay* display_;
  std::function<void()> wake_;
  GtkWidget* window_ = nullptr;
  bool composited_ = false;
  bool visible_ = false;
  island::Frame frame_;
  // Null until the first changed(); draw() then only clears the window.
  const island::draw::Layer* root_ = nullptr;
  std::optional<island::draw::Path> outline_;
  guint tick_ = 0;
  Display* raw_ = nullptr;
  int xi_opcode_ = 0;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<island::Surface> open_island_window(GdkDisplay* display, std::function<void()> wake) {
  // The class calls Xlib directly, so a display of another kind, such as Wayland, is turned away
  // before anything is built.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_unique<IslandWindow>(display, std::move(wake));
}

std::unique_ptr<island::Surface> open_island_window(const std::string& name, std::function<void()> wake) {
  // GTK wants its arguments read once; without a default display that fails,
  // which does not keep a named display from opening.
  (void)gtk_init_check(nullptr, nullptr);
  // Null when the display cannot be reached. An opened one still goes through the other overload's
  // check for X11.
  GdkDisplay* display = gdk_display_open(name.c_str());
  return display ? open_island_window(display, std::move(wake)) : nullptr;
}

}  // namespace platform
