// menubar/island/mascot/pen.h: the pen that draws the mascot's shapes. Every
// shape of the figure lives in a 100 × 100 design square, origin top left, y
// downwards; a pen collects the shape's steps in that space as the layout's
// path operations, and `to_layer` turns them into a path of the figure's
// layers (origin bottom left, y up: (x, y) lands at (x, 100 − y)).
#pragma once

#include <vector>

#include "menubar/island/draw/geometry.h"
#include "menubar/island/layout/records.h"

namespace island::mascot {

struct DesignPoint {
  double x = 0, y = 0;
  bool operator==(const DesignPoint&) const = default;
};

class Pen {
 public:
  Pen& move_to(DesignPoint p);
  Pen& line_to(DesignPoint p);
  // A cubic curve with its control points given directly.
  Pen& curve_to(DesignPoint c1, DesignPoint c2, DesignPoint end);
  // A quadratic curve from the current point, stored as the cubic that
  // draws it: c1 = p0 + 2/3 (q − p0), c2 = p1 + 2/3 (q − p1).
  Pen& quad_to(DesignPoint control, DesignPoint end);
  Pen& close();
  // A closed ellipse of four cubic quarter arcs (k = 0.5523, as the island's
  // outline), starting and ending at (cx + rx, cy).
  Pen& ellipse(double cx, double cy, double rx, double ry);

  std::vector<layout::PathOp> ops;
  DesignPoint current;
};

// The design-space steps as a path of the figure's layers.
draw::Path to_layer(const std::vector<layout::PathOp>& ops);

}  // namespace island::mascot
