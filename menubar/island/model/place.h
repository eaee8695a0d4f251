// menubar/island/model/place.h: where the island hangs, what a screen reader
// says for it, whether a new view continues the shown one's subject, and the
// system facts that hide it. The decisions are arithmetic over a few desktop
// values (screens, menu-bar status windows, the pointer, the front app),
// which the platform layer reports as the records below; every function here
// is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace island {

namespace model {
struct View;
}

// A rectangle in screen points, origin at the bottom left of the primary
// screen, y upwards.
struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Frame&) const = default;
};

// One screen as the desktop reports it.
struct Screen {
  Frame frame;
  Frame visible;          // the frame less the menu bar (and docks)
  double top_inset = 0;   // the top safe-area inset: the housing's height; 0 without one
  double aux_left = 0;    // widths of the free areas left and right of the housing
  double aux_right = 0;
  double scale = 1;       // device pixels per point
  bool operator==(const Screen&) const = default;
};

// An on-screen window of the menu bar; Y is measured from the top of the
// primary screen. A window whose bounds lack a value does not count.
struct StatusWindow {
  std::int64_t layer = 25;  // 25: the status-item layer
  std::optional<double> x, y, width;
  bool operator==(const StatusWindow&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The desktop values placement reads, in the platform's screen order.
struct Desktop {
  std::vector<Screen> screens;
  std::optional<std::size_t> main;                  // index of the main screen
  Point pointer;
  std::optional<std::vector<StatusWindow>> windows;  // none: the list is unavailable
  bool operator==(const Desktop&) const = default;
};

// Where and how the island hangs, in screen points.
struct Place {
  bool flat = false;   // no housing: hangs below the menu bar
  bool room = true;    // no status item within 58 pt beside the housing
  double width = 0;    // the housing's width (not read when flat)
  double height = 0;   // the top inset, the housing's height (not read when flat)
  double center_x = 0;
  double top = 0;      // the screen y the island hangs from
  bool operator==(const Place&) const = default;
};

// The front application.
struct FrontApp {
  std::string bundle;                     // its bundle or desktop identifier, "" when unknown
  std::optional<std::string> executable;  // its executable's path
  bool operator==(const FrontApp&) const = default;
};

// Whether the screen is locked, and whether the user is away (display asleep,
// session not on the console or inactive).
struct SessionState {
  bool locked = false;
  bool away = false;
  bool operator==(const SessionState&) const = default;
};

// The place on one screen (with a housing, or flat), before the room check.
Place place_on(const Screen& screen);
// The first screen with a housing, placed; room true. None without one.
std::optional<Place> notch_screen(const Desktop& desktop);
// Where `view` hangs; none for Hidden, and for Rest, Dots, List and Drop
// when no screen has a housing.
std::optional<Place> place_for(const model::View& view, const Desktop& desktop);
// The room check of a housing place against the status windows.
bool room_beside(const Place& place, const Desktop& desktop);

// The island's accessibility label for `view`, translated.
std::string describe(const model::View& view);
// Whether view b continues the subject of view a.
bool same_subject(const model::View& a, const model::View& b);

// Whether the front app is the product's own: its identifier is exactly
// "com.voro.app", or its executable is "voro-app" beside `own_executable`.
bool voro_in_front(const std::optional<FrontApp>& front, std::string_view own_executable);

}  // namespace island
