// menubar/island/draw/geometry.h: the plain values the island's layers are
// made of: points, sizes and rectangles in layer coordinates (origin at the
// bottom left, y growing upward), colours, and paths built from moves, lines,
// cubic curves and closes. No drawing library is needed to use them.
#pragma once

#include <cstdint>
#include <vector>

namespace island::draw {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle in layer coordinates: (x, y) is its bottom-left corner.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// An sRGB colour with its opacity, components 0 to 1. The default is clear.
struct Colour {
  double r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
  static constexpr Colour white(double alpha) { return {1, 1, 1, alpha}; }
  static constexpr Colour black(double alpha) { return {0, 0, 0, alpha}; }
};

// A path in its layer's coordinates. Arcs and rounded rectangles are stored
// as the cubic curves that draw them, so every path is four kinds of step.
class Path {
 public:
  enum class Op : std::uint8_t { Move, Line, Curve, Close };
  struct Step {
    Op op;
    double p[6];  // Move and Line: x, y; Curve: c1x, c1y, c2x, c2y, x, y
  };

  void move_to(double x, double y);
  void line_to(double x, double y);
  void curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
  void close();
  // A circular arc of centre (cx, cy) from angle `from` to `to` (radians,
  // counter-clockwise positive in layer coordinates); `clockwise` runs it the
  // other way. Starts with a line from the current point, or a move when the
  // path is empty.
  void arc(double cx, double cy, double radius, double from, double to, bool clockwise);
  // A closed rectangle with corners rounded by `radius` (limited to half
  // the shorter side).
  void rounded_rect(const Box& box, double radius);
  void ellipse(const Box& box);

  const std::vector<Step>& steps() const { return steps_; }
  bool empty() const { return steps_.empty(); }

 private:
  std::vector<Step> steps_;
};

}  // namespace island::draw
