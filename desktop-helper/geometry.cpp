/*
 * Converts rectangles between y-up and y-down spaces, sizes recordings and prints rectangles, all
 * without shared state.
 */
#include "desktop-helper/geometry.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "desktop-helper/out.h"

namespace geometry {

Rect flip(const Rect& r, double main_height) { return {r.x, main_height - (r.y + r.h), r.w, r.h}; }

Rect local(const Rect& r, double screen_height) {
  const double top = screen_height - (r.y + r.h);
  // Edges are rounded outward, not the size: x 1.5 with w 2 spans 1.5 to 3.5 and becomes 1 to 4.
  const double x0 = std::floor(r.x), y0 = std::floor(top);
  const double x1 = std::ceil(r.x + r.w), y1 = std::ceil(top + r.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect normalized(Point a, Point b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

Pixels recording_pixels(double w, double h, double scale) {
  double pw = w * scale, ph = h * scale;
  // 3840 by 2160 pixels become 1920 by 1080; a width of 101 becomes 100.
  const double width = std::max(2.0, 2 * std::floor(std::min(pw, 1920.0) / 2));
  if (pw > 1920) ph = ph * 1920 / pw;
  return {width, std::max(2.0, 2 * std::floor(ph / 2))};
}

std::string text(const Rect& r) {
  auto n = [](double v) { return helper::json_text::encode(nlohmann::json(v)); };
  return "(" + n(r.x) + ", " + n(r.y) + ", " + n(r.w) + ", " + n(r.h) + ")";
}

}  // namespace geometry
