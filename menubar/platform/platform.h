// menubar/platform/platform.h: what the menu-bar app needs of the desktop,
// behind one interface: a loop wait with a deadline and a thread-safe wake,
// the status item, menus as data, the menu's opening and closing, launches
// and one clock. The app's loop, menus and picks are ours; a platform only
// shows what it is given and reports what the user did through the Events
// it was handed.
//
// Every method but wake() and the clock's runs on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "menubar/island/model/place.h"

namespace island {
class Surface;
}

namespace platform {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// One row of a menu. Separators and headers carry only what they show.
struct MenuItem {
  enum class Kind : std::uint8_t { Item, Header, Separator };
  Kind kind = Kind::Item;
  std::string title;
  std::string subtitle;
  std::int64_t tag = 0;
  std::string symbol;   // the name of a symbol drawn before the title, or ""
  bool coral = false;   // the symbol in the coral colour
  bool checked = false;
  bool enabled = true;
  std::vector<MenuItem> submenu;
};
using Menu = std::vector<MenuItem>;

// The drawn usage-limits section a menu carries, as a record keeps it: its
// height at the menu's width, its texts as a screen reader reads them, and
// its live spinners.
struct DrawnLimits {
  double height = 0;
  std::string text;
  std::size_t spinners = 0;
};

// What the status item shows.
struct StatusItem {
  bool visible = true;
  std::string title;                 // the count beside the glyph
  std::optional<std::string> badge;  // the usage-limits badge
  std::string glyph = "plain";       // plain, lit, plain_cut, lit_cut, blink_plain, blink_lit, blank
  bool rolling = false;              // the glyph rocks
  bool dot = false;                  // the coral dot is shown
  bool operator==(const StatusItem&) const = default;
};

// Something the app starts: a program with its arguments, or only recorded
// where the platform does not run it.
struct Launch {
  std::string what;  // "app", "url", "board", "terminal"
  std::vector<std::string> argv;
  bool new_session = false;  // setsid in the child, streams on the null device
  bool found = false;        // argv[0] exists and may be started
};

// The quick-task panel as the app wants it shown: a field, its placeholder,
// the attachment and context line (hidden when empty) and the hint line, in
// a frame of screen pixels, its origin at the top left.
struct QuickView {
  bool visible = false;
  std::string text;
  std::string placeholder;
  std::string context_line;
  std::string hint;
  int x = 0, y = 0, width = 680, height = 92;
  bool operator==(const QuickView&) const = default;
};

// The part of the screen windows may cover, in pixels, the origin at the top left.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// How a platform reports the user's actions; called on the main thread from
// inside wait().
struct Events {
  std::function<void(std::int64_t tag)> pick;
  std::function<void()> menu_opened;
  std::function<void()> menu_closed;
  // The quick-task panel: its field's text as it changed, a key of the
  // field ("return", "alt-return", "ctrl-return", "tab", "escape",
  // "ctrl-backspace"; true when the panel took it, false leaves it to the
  // field), the panel losing the focus.
  std::function<void(const std::string& text)> quick_typed;
  std::function<bool(const std::string& key)> quick_key;
  std::function<void()> quick_focus_out;
  // A global shortcut went down or up (the ids of the app's shortcuts).
  std::function<void(std::uint32_t id, bool down)> hotkey;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The platform's clock: the monotonic time and the wall clock in Unix ms.
  virtual Time now() = 0;
  virtual std::uint64_t wall_ms() = 0;

  // Handles the desktop's events until `deadline` or a wake(); reports the
  // user's actions through `events` on the way.
  virtual void wait(Time deadline, const Events& events) = 0;
  // Ends the current or next wait() early; any thread.
  virtual void wake() = 0;

  // Installs a freshly built menu; the old one goes.
  virtual void set_menu(const Menu& menu) = 0;
  // The drawn limits section of the next menu set_menu() installs (none:
  // the menu has no limits). A platform whose menus carry only rows ignores it.
  virtual void set_drawn_limits(std::optional<DrawnLimits>) {}
  virtual void set_status(const StatusItem& status) = 0;
  // Whether the status item can show at all (a tray or a fixture).
  virtual bool has_button() const = 0;

  // Where the app's notifications go: the user's session bus (""), the bus
  // at an address, or none (the platform shows none).
  virtual std::optional<std::string> notification_bus() const { return std::string(); }
  // Shows, moves or hides the quick-task panel; a platform without windows
  // ignores it.
  virtual void show_quick(const QuickView&) {}
  // The work area of the screen the panel opens on; none without a screen.
  virtual std::optional<Area> work_area() { return std::nullopt; }

  // Starts `launch` when it was found, and records it where the platform
  // keeps a record; false when it was neither started nor recorded (the
  // caller then logs it once).
  virtual bool launch(const Launch& launch) = 0;

  // The island's desktop facts: screens, status windows and the pointer;
  // the front app (none when unknown); the session's lock state; the
  // reduce-motion and increase-contrast settings.
  virtual island::Desktop desktop() { return {}; }
  virtual std::optional<island::FrontApp> front_app() { return std::nullopt; }
  virtual island::SessionState session_state() { return {}; }
  virtual bool reduce_motion() { return false; }
  virtual bool increase_contrast() { return false; }
  // Other programs' shortcut settings, as JSON text (the keys are read by
  // the app's hotkeys); none where there are no such stores, as on a Linux
  // desktop. A fixture gives them.
  virtual std::optional<std::string> shortcut_stores() const { return std::nullopt; }
  // The window the island is drawn in, made once by the caller that owns the
  // island; none where the platform has no such window (the island then
  // draws into nothing).
  virtual std::unique_ptr<island::Surface> island_surface();
};

// The platform of this run: the headless one when VORO_MENUBAR_PLATFORM names
// a fixture, else the desktop's when one opens, else one that shows nothing
// (the app then only follows and revives the daemon). Fails when the fixture
// cannot be read.
Result<std::unique_ptr<Platform>> open_platform();

// Runs a launch for real: the program in argv[0] without waiting for it,
// reaped by a thread of its own. False when it could not be started.
bool start_program(const Launch& launch);

}  // namespace platform
