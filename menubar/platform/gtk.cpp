/*
 * Shows the app in the tray of a GTK desktop, with a window for the quick-task panel, and reads
 * the desktop's facts for the island. Control runs through wait(): it turns GTK's main context,
 * and for that time `events_` points at the caller's handlers, so picks, typing and keys reach the
 * app from inside it. wake() touches an atomic flag and the context's wakeup, which makes it fit
 * for other threads. What is shown or launched also goes to the dump. open_gtk() has to start GTK
 * and write the glyph images before the object is made.
 */
#include "menubar/platform/gtk.h"

#include <libayatana-appindicator/app-indicator.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/paths.h"
#include "menubar/draw/glyph.h"
#include "menubar/platform/dump.h"
#include "menubar/platform/island_window.h"
#include "menubar/platform/logind.h"
#include "menubar/platform/x11_desktop.h"
#include "menubar/quick/draw.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A private folder for the glyph images: the tray host reads them by path.
std::optional<fs::path> icon_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime && *runtime ? fs::path(runtime) : paths::voro_home();
  fs::path folder = base / ("voro-menubar-" + std::to_string(::getuid()) + "-icons");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories() leaves the mode of an existing folder alone and gives a new one what the
  // umask allows, so the mode is set every time.
  if (ec || ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

// The signal handlers carry a plain pointer to this object, so it must stay at its address for as
// long as its widgets can emit signals.
class Gtk : public Platform {
 public:
  explicit Gtk(const fs::path& icons) {
    // The icon is given by name and looked up in the folder, so "voro-plain" has to be among the
    // images written there beforehand.
    indicator_ = app_indicator_new_with_path("voro-menubar", "voro-plain", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icons.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, "Voro");
  }

  Time now() override { return Clock::now(); }
  std::uint64_t wall_ms() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 counts negative; it gives 0 instead of wrapping to a huge unsigned
    // number.
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }

  void wait(Time deadline, const Events& events) override {
    // The handlers are the caller's and are held just for this call. Signals that GTK emits at
    // other times find null and are dropped, which is why the callbacks test `events_` first.
    events_ = &events;
    // Rounded up, so that the timer never ends the wait before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With the deadline already past no timer is made and the blocking loop is skipped, but queued
    // events are still handled below.
    bool fired = left <= 0;
    guint timer = 0;
    if (!fired) {
      // Capped at a day, 86,400,000 ms, so that a distant deadline cannot overflow the 32-bit
      // interval. For such a deadline the wait ends after the day, and the caller has to wait
      // again.
      timer = g_timeout_add(static_cast<guint>(std::min<long long>(left, 24LL * 3600 * 1000)),
                            [](gpointer flag) -> gboolean {
                              *static_cast<bool*>(flag) = true;
                              // Returning this destroys the source, so the timer must not be
                              // removed a second time after it has fired.
                              return G_SOURCE_REMOVE;
                            },
                            &fired);
    }
    // One event at least, then what is already queued, until the deadline
    // or a wake; GTK dispatches the menu's signals in here.
    while (!woken_.exchange(false) && !fired) g_main_context_iteration(nullptr, TRUE);
    // A wake() that arrives during this loop leaves the flag set, so the next wait() does not
    // block and the wake is not lost.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // A timer still pending points at `fired` on this stack frame, so it has to go before the
    // function returns.
    if (!fired) g_source_remove(timer);
    events_ = nullptr;
  }

  void wake() override {
    // The flag comes before the wakeup. In the other order the loop could come round, find the
    // flag still false and block again, with nothing left to rouse it. A wakeup that falls between
    // the test and the blocking is remembered by the context.
    woken_ = true;
    g_main_context_wakeup(nullptr);
  }

  void set_menu(const Menu& menu) override {
    GtkWidget* built = build(menu);
    // The tray host shows the exported menu itself; GTK's own "show" of the
    // widget also comes with every installation of a new menu, so it tells
    // nothing of the user opening it and is not taken for an opening (each
    // opening asks for fresh limits, whose answer rebuilds the menu).
    gtk_widget_show_all(built);
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    // No limits are passed, since this menu is made of labels and draws no such section.
    dump_.menu(menu, std::nullopt);
  }

  void set_status(const StatusItem& status) override {
    app_indicator_set_status(indicator_, status.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    // The tray shows files: no rocking, the plain or lit boat instead.
    std::string glyph = status.glyph == "blank" ? (status.dot ? "plain_cut" : "plain") : status.glyph;
    if (status.rolling) glyph = glyph == "blank" ? "plain" : glyph;
    // A "blank" glyph with the dot becomes "voro-plain_cut", without it "voro-plain"; another
    // glyph keeps its name behind the prefix.
    const std::string icon = "voro-" + glyph;
    // The tray is told of the icon only when its name changes. `icon_` starts empty, so the first
    // status sets it.
    if (icon != icon_) {
      icon_ = icon;
      app_indicator_set_icon_full(indicator_, icon.c_str(), "Voro");
    }
    std::string label = status.title;
    // A title "2m" with the badge "3" reads "2m 3"; a badge alone gets no leading space.
    if (status.badge) label += (label.empty() ? "" : " ") + *status.badge;
    app_indicator_set_label(indicator_, label.c_str(), "");
    dump_.status(status);
  }

  bool has_button() const override { return true; }

  std::unique_ptr<island::Surface> island_surface() override {
    // The surface is handed wake() as its callback, so calling it ends the wait() in progress.
    return open_island_window(gdk_display_get_default(), [this] { wake(); });
  }
  void show_quick(const QuickView& view) override {
    dump_.quick(view);
    if (!view.visible) {
      // The window is hidden and kept for the next opening; before the first opening there is
      // none.
      if (panel_) gtk_widget_hide(panel_);
      quick_ = view;
      return;
    }
    if (!panel_) build_panel();
    // Read before `quick_` is overwritten. Only the step from hidden to visible presents the
    // window and takes the focus; an update of a visible panel leaves the focus where it is.
    const bool opening = !quick_.visible;
    quick_ = view;
    // Setting the entry's text emits "changed" at once. The flag stops that handler from reporting
    // the app's own text as something the user typed.
    setting_text_ = true;
    if (gtk_entry_get_text(GTK_ENTRY(field_)) != view.text) gtk_entry_set_text(GTK_ENTRY(field_), view.text.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(field_), view.placeholder.c_str());
    setting_text_ = false;
    const int d = view.context_line.empty() ? 0 : 22;
    // Keeps the bottom edge of the 34-high field 40 above the panel's bottom, or 62 with a context
    // line. A height of 100 without the line gives 100 − 40 − 34 = 26, and 122 with it gives 122 −
    // 62 − 34 = 26 too, so a panel that grows by 22 for the line leaves the field in place.
    gtk_fixed_move(GTK_FIXED(fixed_), field_, 62, view.height - (40 + d) - 34);
    // A window that cannot be resized by the user takes its size from its size request, so this
    // line is what changes it.
    gtk_widget_set_size_request(panel_, view.width, view.height);
    gtk_window_resize(GTK_WINDOW(panel_), view.width, view.height);
    gtk_window_move(GTK_WINDOW(panel_), view.x, view.y);
    gtk_widget_queue_draw(panel_);
    if (opening) {
      gtk_widget_show_all(panel_);
      gtk_window_present(GTK_WINDOW(panel_));
      gtk_widget_grab_focus(field_);
    }
  }

  std::optional<Area> work_area() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may have no primary monitor set; the first one then stands in, and with no
    // monitors at all there is no area.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    return Area{r.x, r.y, r.width, r.height};
  }

  bool launch(const Launch& launch) override {
    // A program that was not found, or a launch of "none", is not tried, yet it is still dumped
    // with `started` false.
    const bool started = launch.found && launch.what != "none" && start_program(launch);
    dump_.launched(launch, started);
    return started;
  }

  Dump& dump() { return dump_; }

  // The island's desktop facts: X11's screens (flat: no housing here), the
  // front app, logind's lock state with DPMS, and GTK's settings.
  island::Desktop desktop() override { return x_facts().desktop; }
  std::optional<island::FrontApp> front_app() override { return x_facts().front; }
  island::SessionState session_state() override {
    island::SessionState state = logind_ ? logind_->state() : island::SessionState{};
    // A sleeping display can only add `away`; an awake one does not clear what logind reported.
    // Without logind the state starts from its defaults.
    if (x_facts().asleep) state.away = true;
    return state;
  }
  bool reduce_motion() override {
    // Starts as TRUE so that without a settings object motion is not reduced.
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
  }
  bool increase_contrast() override {
    gchar* theme = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    // A search within the name, so variants such as "HighContrastInverse" count too. The null test
    // comes first because a string_view cannot be made from null. The name is a copy that belongs
    // to the caller, hence the free below.
    bool high = theme && std::string_view(theme).find("HighContrast") != std::string_view::npos;
    g_free(theme);
    return high;
  }

 private:
  // What the X server answers (monitors, work area, pointer, front window,
  // DPMS) costs round trips, and the presence asks at every frame: read
  // again at most every quarter second.
  struct XFacts {
    island::Desktop desktop;
    std::optional<island::FrontApp> front;
    bool asleep = false;
  };
  // The three reads are made together and share one time: a call 100 ms later gets the kept
  // record, one 250 ms later reads afresh. The reference is to a member that the next read
  // overwrites, so callers take what they need from it at once.
  const XFacts& x_facts() {
    const Time t = now();
    if (!x_facts_at_ || t - *x_facts_at_ >= std::chrono::milliseconds(250)) {
      x_facts_ = {x11_desktop::read(x_.get()), x11_desktop::front_app(x_.get()), x11_desktop::display_asleep(x_.get())};
      x_facts_at_ = t;
    }
    return x_facts_;
  }
  XFacts x_facts_;
  // Empty until the first read, which therefore happens whatever the clock says.
  std::optional<Time> x_facts_at_;

  // What the handler of one menu row needs. Each belongs to its signal connection, whose destroy
  // notice deletes it when the row goes away, so replacing a menu needs no bookkeeping here.
  struct Tagged {
    Gtk* self;
    std::int64_t tag;
  };

  // Calls itself for submenus. The widgets are new each time and nothing is carried over from the
  // menu shown before.
  GtkWidget* build(const Menu& menu) {
    GtkWidget* shell = gtk_menu_new();
    for (const MenuItem& item : menu) {
      GtkWidget* row = nullptr;
      if (item.kind == MenuItem::Kind::Separator) {
        row = gtk_separator_menu_item_new();
      } else {
        // Tray menus carry labels only: the subtitle follows the title.
        std::string label = item.subtitle.empty() ? item.title : item.title + " — " + item.subtitle;
        if (item.checked) {
          row = gtk_check_menu_item_new_with_label(label.c_str());
          // Activating a check item emits "activate", so this has to come before the handler is
          // connected below; otherwise building the menu would itself count as a pick.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), TRUE);
        } else {
          row = gtk_menu_item_new_with_label(label.c_str());
        }
        gtk_widget_set_sensitive(row, item.kind == MenuItem::Kind::Item && item.enabled);
        // A row with a submenu gets no handler, so its own tag is never reported: choosing it just
        // opens the submenu. Headers and disabled rows get none either.
        if (!item.submenu.empty()) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), build(item.submenu));
        } else if (item.kind == MenuItem::Kind::Item && item.enabled) {
          auto* tagged = new Tagged{this, item.tag};
          g_signal_connect_data(row, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  auto* t = static_cast<Tagged*>(data);
                                  if (t->self->events_ && t->self->events_->pick) t->self->events_->pick(t->tag);
                                }),
                                tagged, +[](gpointer data, GClosure*) { delete static_cast<Tagged*>(data); },
                                GConnectFlags(0));
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), row);
    }
    return shell;
  }

  // The quick-task panel: an undecorated window above the others, painted
  // as the snapshot paints it, with the field on top.
  void build_panel() {
    panel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(panel_), "Voro");
    gtk_window_set_decorated(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(panel_), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_resizable(GTK_WINDOW(panel_), FALSE);
    gtk_widget_set_app_paintable(panel_, TRUE);
    // The handler hides the window and reports the event as dealt with, so closing it does not
    // destroy it and `panel_` stays valid.
    g_signal_connect(panel_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    g_signal_connect(panel_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       QuickView painted = static_cast<Gtk*>(self)->quick_;
                       // The field shows the text and the placeholder itself.
                       painted.text = " ";
                       painted.placeholder.clear();
                       draw::quick_panel(cr, painted);
                       // FALSE lets GTK go on to draw the children, which puts the entry on top of
                       // the painted panel.
                       return FALSE;
                     }),
                     this);
    g_signal_connect(panel_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* gtk = static_cast<Gtk*>(self);
                       if (gtk->events_ && gtk->events_->quick_focus_out) gtk->events_->quick_focus_out();
                       return FALSE;
                     }),
                     this);
    // Without a window manager nobody hands the new window the keyboard:
    // it takes it itself once it is on the screen.
    g_signal_connect(panel_, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                       if (GdkWindow* shown = gtk_widget_get_window(window)) gdk_window_focus(shown, GDK_CURRENT_TIME);
                       return FALSE;
                     }),
                     nullptr);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(panel_), fixed_);
    field_ = gtk_entry_new();
    // The style sheet below selects the field by this name, so the two must change together.
    gtk_widget_set_name(field_, "voro-quick-field");
    gtk_entry_set_has_frame(GTK_ENTRY(field_), FALSE);
    gtk_widget_set_size_request(field_, 596, 34);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#voro-quick-field { background: transparent; border: none; box-shadow: none;"
                                    " color: #EDEDF0; font: 300 24px 'DejaVu Sans'; caret-color: #F4773F; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(field_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so ours can go.
    g_object_unref(css);
    // Only a starting position: show_quick() moves the field to its computed place before the
    // window is first shown.
    gtk_fixed_put(GTK_FIXED(fixed_), field_, 62, 18);
    g_signal_connect(field_, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer self) {
                       auto* gtk = static_cast<Gtk*>(self);
                       if (gtk->setting_text_) return;
                       // Keeps the stored view in step with the typing between two calls of
                       // show_quick().
                       gtk->quick_.text = gtk_entry_get_text(GTK_ENTRY(editable));
                       if (gtk->events_ && gtk->events_->quick_typed) gtk->events_->quick_typed(gtk->quick_.text);
                     }),
                     this);
    g_signal_connect(field_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                       auto* gtk = static_cast<Gtk*>(self);
                       const std::string name = key_name(key);
                       // FALSE passes the key on to the entry, which then edits as usual. A key
                       // the app takes returns TRUE and goes no further, so a Tab it takes does
                       // not move the focus.
                       if (name.empty() || !gtk->events_ || !gtk->events_->quick_key) return FALSE;
                       // Ctrl+BackSpace the panel does not take deletes a word in the field.
                       return gtk->events_->quick_key(name) ? TRUE : FALSE;
                     }),
                     this);
  }

  // The panel's keys: Ctrl stands for the Command key of the Mac's panel.
  static std::string key_name(const GdkEventKey* key) {
    // Keeps just the four modifiers that matter. Caps Lock and Num Lock are also bits of the
    // state, and without the mask Return with Num Lock on would match nothing. The comparisons are
    // exact, so Ctrl+Shift+Return has no name.
    const guint mods = key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    switch (key->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
        if (mods == 0) return "return";
        if (mods == GDK_MOD1_MASK) return "alt-return";
        if (mods == GDK_CONTROL_MASK) return "ctrl-return";
        return "";
      case GDK_KEY_Tab: return mods == 0 ? "tab" : "";
      case GDK_KEY_Escape: return mods == 0 ? "escape" : "";
      case GDK_KEY_BackSpace: return mods == GDK_CONTROL_MASK ? "ctrl-backspace" : "";
      default: return "";
    }
  }

  GtkWidget* panel_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* field_ = nullptr;
  // The view last given, with the user's typing added; the draw handler paints from it, and its
  // `visible` tells an opening from an update.
  QuickView quick_;
  bool setting_text_ = false;

  AppIndicator* indicator_ = nullptr;
  std::string icon_;
  std::atomic<bool> woken_{false};
  const Events* events_ = nullptr;
  Dump dump_;
  // A connection of our own for the island's reads, beside GTK's.
  x11_desktop::DisplayHandle x_ = x11_desktop::open_display();
  std::unique_ptr<LogindSession> logind_ = LogindSession::open_own();
};

}  // namespace

std::unique_ptr<Platform> open_gtk() {
  const char* display = std::getenv("DISPLAY");
  // Without DISPLAY nothing is tried, even where GTK could reach a display by other means; a null
  // result tells the caller that there is no tray.
  if (!display || !*display) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  std::optional<fs::path> icons = icon_folder();
  if (!icons) return nullptr;
  // Done before the object is made, since its constructor already names one of these images. A
  // failure here gives up the tray.
  if (Status drawn = draw::write_glyphs(*icons, 22, "#808080"); !drawn) {
    std::cerr << "voro-menubar: " << drawn.error().text() << "\n";
    return nullptr;
  }
  auto tray = std::make_unique<Gtk>(*icons);
  // The tray shows without the dump when the folder cannot be written.
  if (Status opened = open_dump_from_environment(tray->dump()); !opened)
    std::cerr << "voro-menubar: " << opened.error().text() << "\n";
  return tray;
}

bool gtk_event_sounds() {
  GtkSettings* settings = gtk_settings_get_default();
  // With no settings to ask, as without a display, event sounds count as on.
  if (!settings) return true;
  gboolean on = TRUE;
  g_object_get(settings, "gtk-enable-event-sounds", &on, nullptr);
  return on != FALSE;
}

}  // namespace platform
