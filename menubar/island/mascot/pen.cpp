/*
 * Each move, line or curve appends one operation to `ops` and sets `current` to its end, so calls
 * chain and a following quadratic knows where it begins. Nothing is converted while drawing:
 * `to_layer` replays the collected steps in order and flips y there.
 */
#include "menubar/island/mascot/pen.h"

namespace island::mascot {
namespace {

constexpr double kQuarter = 0.5523;
constexpr double kDesignHeight = 100;

}  // namespace

Pen& Pen::move_to(DesignPoint p) {
  ops.push_back({layout::PathOp::MoveTo{p.x, p.y}});
  current = p;
  return *this;
}

Pen& Pen::line_to(DesignPoint p) {
  ops.push_back({layout::PathOp::LineTo{p.x, p.y}});
  current = p;
  return *this;
}

Pen& Pen::curve_to(DesignPoint c1, DesignPoint c2, DesignPoint end) {
  ops.push_back({layout::PathOp::CurveTo{c1.x, c1.y, c2.x, c2.y, end.x, end.y}});
  current = end;
  return *this;
}

// Reads `current`, so an earlier step must have set the start. From (0, 0) with control (3, 3) and
// end (6, 0), the cubic's controls are (2, 2) and (4, 2).
Pen& Pen::quad_to(DesignPoint q, DesignPoint end) {
  const DesignPoint p0 = current;
  const DesignPoint c1{p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)};
  const DesignPoint c2{end.x + 2.0 / 3.0 * (q.x - end.x), end.y + 2.0 / 3.0 * (q.y - end.y)};
  return curve_to(c1, c2, end);
}

// Leaves `current` at the last step's end, not at the subpath's start.
Pen& Pen::close() {
  ops.push_back({layout::PathOp::Close{}});
  return *this;
}

Pen& Pen::ellipse(double cx, double cy, double rx, double ry) {
  const double kx = kQuarter * rx, ky = kQuarter * ry;
  move_to({cx + rx, cy});
  curve_to({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  curve_to({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  curve_to({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  curve_to({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  close();
  current = {cx + rx, cy};
  return *this;
}

draw::Path to_layer(const std::vector<layout::PathOp>& ops) {
  draw::Path path;
  const double h = kDesignHeight;
  for (const layout::PathOp& op : ops) {
    // Control points are flipped like end points, so a curve keeps its shape, mirrored.
    if (const auto* m = std::get_if<layout::PathOp::MoveTo>(&op.value)) path.move_to(m->x, h - m->y);
    else if (const auto* l = std::get_if<layout::PathOp::LineTo>(&op.value)) path.line_to(l->x, h - l->y);
    else if (const auto* c = std::get_if<layout::PathOp::CurveTo>(&op.value))
      path.curve_to(c->c1x, h - c->c1y, c->c2x, h - c->c2y, c->x, h - c->y);
    else path.close();
  }
  return path;
}

}  // namespace island::mascot
