// desktop-helper/picker.h: the area picker before a capture or a recording:
// every monitor covered by a dimmed copy of the screen; drag an area, click
// a window, Return for the whole monitor, Esc or the secondary button to
// cancel. Points are X11's (top-left origin, y down).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop-helper/geometry.h"

namespace picker {

// A dragged area in its monitor's own top-left space, in whole points.
struct Region {
  geometry::Rect rect;
  std::uint32_t display = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
// A clicked window and its frame as listed.
struct Window {
  std::uint32_t id = 0;
  geometry::Rect frame;
  friend bool operator==(const Window&, const Window&) = default;
};
// A whole monitor.
struct Display {
  std::uint32_t id = 0;
  friend bool operator==(const Display&, const Display&) = default;
};
using Pick = std::variant<Region, Window, Display>;

// A window the picker can highlight and pick.
struct Listed {
  std::uint32_t id = 0;
  geometry::Rect frame;
  std::string owner;
};
// On-screen windows front to back: not this process's, more than 40 points
// each way.
std::vector<Listed> on_screen();

// Shows the picker with `hint` and waits for the user; none when cancelled
// or when there is no display.
std::optional<Pick> pick(const std::string& hint);

// A drag narrower or lower than this counts as a click.
constexpr double kClick = 6;

}  // namespace picker
