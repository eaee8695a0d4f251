/*
 * Builds paths by appending steps, with arcs, rounded rectangles and ellipses reduced to cubic
 * curves through the basic calls. Each builder adds to what the path already holds, so several
 * shapes can share one path.
 */
#include "menubar/island/draw/geometry.h"

#include <algorithm>
#include <cmath>

namespace island::draw {

void Path::move_to(double x, double y) { steps_.push_back({Op::Move, {x, y, 0, 0, 0, 0}}); }

void Path::line_to(double x, double y) { steps_.push_back({Op::Line, {x, y, 0, 0, 0, 0}}); }

void Path::curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  steps_.push_back({Op::Curve, {c1x, c1y, c2x, c2y, x, y}});
}

void Path::close() { steps_.push_back({Op::Close, {0, 0, 0, 0, 0, 0}}); }

// Splits the sweep into equal pieces, each drawn as one cubic. The 1e-9 allowance keeps a full
// turn at four pieces when rounding puts the ratio just above 4.
void Path::arc(double cx, double cy, double radius, double from, double to, bool clockwise) {
  double sweep = to - from;
  // Runs the short way round only when the caller's angles say so: a full
  // turn asked for stays a full turn.
  if (!clockwise && sweep < 0) sweep += 2 * M_PI * std::ceil(-sweep / (2 * M_PI));
  // Clockwise from 0 to π/2 turns a sweep of π/2 into -3π/2, while π/2 to -3π/2 is already
  // negative and stays a full turn.
  if (clockwise && sweep > 0) sweep -= 2 * M_PI * std::ceil(sweep / (2 * M_PI));
  const double sx = cx + radius * std::cos(from), sy = cy + radius * std::sin(from);
  if (steps_.empty()) move_to(sx, sy);
  else line_to(sx, sy);
  if (sweep == 0) return;
  // At most a quarter turn a curve keeps the cubic within a hair of the circle.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
  const double step = sweep / pieces;
  // The handle length for a unit circle, about 0.5523 for a quarter turn. It takes the sign of the
  // step, so the same formula serves both directions.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = from;
  for (int i = 0; i < pieces; ++i) {
    const double b = a + step;
    const double ax = std::cos(a), ay = std::sin(a), bx = std::cos(b), by = std::sin(b);
    curve_to(cx + radius * (ax - k * ay), cy + radius * (ay + k * ax), cx + radius * (bx + k * by),
             cy + radius * (by - k * bx), cx + radius * bx, cy + radius * by);
    a = b;
  }
}

void Path::rounded_rect(const Box& box, double radius) {
  // A negative radius, or a box without width or height, ends up as 0 and takes the
  // square-cornered branch.
  const double r = std::max(0.0, std::min({radius, box.width / 2, box.height / 2}));
  const double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
  if (r <= 0) {
    move_to(x0, y0);
    line_to(x1, y0);
    line_to(x1, y1);
    line_to(x0, y1);
    close();
    return;
  }
  // Distance from the corner to a control point: a radius of 10 gives 4.477.
  const double g = r * (1 - 0.5523);
  move_to(x0 + r, y0);
  line_to(x1 - r, y0);
  curve_to(x1 - g, y0, x1, y0 + g, x1, y0 + r);
  line_to(x1, y1 - r);
  curve_to(x1, y1 - g, x1 - g, y1, x1 - r, y1);
  line_to(x0 + r, y1);
  curve_to(x0 + g, y1, x0, y1 - g, x0, y1 - r);
  line_to(x0, y0 + r);
  curve_to(x0, y0 + g, x0 + g, y0, x0 + r, y0);
  close();
}

void Path::ellipse(const Box& box) {
  const double rx = box.width / 2, ry = box.height / 2, cx = box.x + rx, cy = box.y + ry;
  const double kx = rx * 0.5523, ky = ry * 0.5523;
  move_to(cx + rx, cy);
  curve_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  curve_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  curve_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  curve_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  close();
}

}  // namespace island::draw
