// desktop-helper/geometry.h: the coordinate spaces the picker, the marks
// and the self-check share. The AppKit space has its origin at the main
// screen's bottom-left corner with y up; the window-server space (X11's)
// at its top-left corner with y down. Both are in points.
#pragma once

#include <cstdint>
#include <string>

namespace geometry {

struct Point {
  double x = 0, y = 0;
};
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An AppKit rectangle as a window-server one and back (one formula both ways).
Rect flip(const Rect& r, double main_height);
// A rectangle of a screen's own bottom-left space as the smallest whole one
// of that screen's top-left space that holds it.
Rect local(const Rect& r, double screen_height);
// The rectangle of two corners, whichever way the drag went.
Rect normalized(Point a, Point b);

// The pixel size of a screen recording: at most 1920 wide, sides even.
struct Pixels {
  double w = 0, h = 0;
};
Pixels recording_pixels(double w, double h, double scale);

// A rectangle as "(x, y, w, h)" with each number in its plain form.
std::string text(const Rect& r);

}  // namespace geometry
