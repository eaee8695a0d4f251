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
  if (ec || ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

class Gtk : public Platform {
 public:
  explicit Gtk(const fs::path& icons) {
    indicator_ = app_indicator_new_with_path("voro-menubar", "voro-plain", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icons.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, "Voro");
  }

  Time now() override { return Clock::now(); }
  std::uint64_t wall_ms() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }

  void wait(Time deadline, const Events& events) override {
    events_ = &events;
    // Rounded up, so that the timer never ends the wait before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    bool fired = left <= 0;
    guint timer = 0;
    if (!fired) {
      timer = g_timeout_add(static_cast<guint>(std::min<long long>(left, 24LL * 3600 * 1000)),
                            [](gpointer flag) -> gboolean {
                              *static_cast<bool*>(flag) = true;
                              return G_SOURCE_REMOVE;
                            },
                            &fired);
    }
    // One event at least, then what is already queued, until the deadline
    // or a wake; GTK dispatches the menu's signals in here.
    while (!woken_.exchange(false) && !fired) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!fired) g_source_remove(timer);
    events_ = nullptr;
  }

  void wake() override {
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
    dump_.menu(menu, std::nullopt);
  }

  void set_status(const StatusItem& status) override {
    app_indicator_set_status(indicator_, status.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    // The tray shows files: no rocking, the plain or lit boat instead.
    std::string glyph = status.glyph == "blank" ? (status.dot ? "plain_cut" : "plain") : status.glyph;
    if (status.rolling) glyph = glyph == "blank" ? "plain" : glyph;
    const std::string icon = "voro-" + glyph;
    if (icon != icon_) {
      icon_ = icon;
      app_indicator_set_icon_full(indicator_, icon.c_str(), "Voro");
    }
    std::string label = status.title;
    if (status.badge) label += (label.empty() ? "" : " ") + *status.badge;
    app_indicator_set_label(indicator_, label.c_str(), "");
    dump_.status(status);
  }

  bool has_button() const override { return true; }

  std::unique_ptr<island::Surface> island_surface() override {
    return open_island_window(gdk_display_get_default(), [this] { wake(); });
  }
  bool launch(const Launch& launch) override {
    const bool started = launch.found && launch.what != "none" && start_program(launch);
    dump_.launched(launch, started);
    return started;
  }

  Dump& dump() { return dump_; }

  // The island's desktop facts: X11's screens (flat: no housing here), the
  // front app, logind's lock state with DPMS, and GTK's settings.
  island::Desktop desktop() override { return x11_desktop::read(x_.get()); }
  std::optional<island::FrontApp> front_app() override { return x11_desktop::front_app(x_.get()); }
  island::SessionState session_state() override {
    island::SessionState state = logind_ ? logind_->state() : island::SessionState{};
    if (x11_desktop::display_asleep(x_.get())) state.away = true;
    return state;
  }
  bool reduce_motion() override {
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
  }
  bool increase_contrast() override {
    gchar* theme = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    bool high = theme && std::string_view(theme).find("HighContrast") != std::string_view::npos;
    g_free(theme);
    return high;
  }

 private:
  struct Tagged {
    Gtk* self;
    std::int64_t tag;
  };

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
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), TRUE);
        } else {
          row = gtk_menu_item_new_with_label(label.c_str());
        }
        gtk_widget_set_sensitive(row, item.kind == MenuItem::Kind::Item && item.enabled);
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
  if (!display || !*display) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  std::optional<fs::path> icons = icon_folder();
  if (!icons) return nullptr;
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

}  // namespace platform
