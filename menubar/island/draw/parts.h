// menubar/island/draw/parts.h: what a layer may draw besides its background
// and border: pictures, shapes, gradients, text, particle emitters and
// shadows. Plain values in the layer's coordinates (origin bottom left).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menubar/island/draw/geometry.h"

namespace island::draw {

// A rasterised picture, premultiplied ARGB in native-endian 32-bit words,
// rows top first (the way Cairo and PNG keep them).
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};
using ImageRef = std::shared_ptr<const Image>;

enum class Gravity : std::uint8_t { Resize, ResizeAspect, Center };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class TextAlign : std::uint8_t { Left, Center, Right };

// The stroke and fill of a shape layer, in the layer's coordinates.
struct Shape {
  Path path;
  Colour fill;
  Colour stroke;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  std::vector<double> dash;  // on, off, ... in points; empty for solid
  bool even_odd = false;
};

// Colours spread between two unit points of the bounds (axial), or out
// from the start point over an ellipse whose radii are the end point's
// offsets from it (radial).
struct Gradient {
  std::vector<Colour> colours;
  std::vector<double> locations;  // evenly spread when empty
  Point start{0.5, 0}, end{0.5, 1};
  bool radial = false;
};

// Text set in the layer's bounds from their top edge.
struct Text {
  std::string string;
  std::string font = "DejaVu Sans";  // a Pango font family and style
  double font_size = 12;
  Colour colour = Colour::white(1);
  TextAlign align = TextAlign::Left;
  bool wrapped = false;
  bool truncate_end = true;  // an ellipsis where it does not fit
};

// One kind of particle an emitter gives off.
struct EmitterCell {
  std::string name;
  ImageRef contents;  // a round dot of `colour` when absent
  double contents_scale = 1;
  Colour colour = Colour::white(1);
  double birth_rate = 0;  // particles a second
  double lifetime = 1, lifetime_range = 0;
  double velocity = 0, velocity_range = 0;
  double emission_longitude = 0, emission_range = 0;  // radians
  double x_acceleration = 0, y_acceleration = 0;
  double spin = 0, spin_range = 0;
  double scale = 1, scale_range = 0, scale_speed = 0;
  double alpha_speed = 0;
};

// Particles born at the emitter's position since `begin_time`, drawn as
// one sample of a fixed seed, so the same emitter at the same time always
// draws the same particles.
struct Emitter {
  std::vector<EmitterCell> cells;
  Point position;
  double scale = 1;
  double begin_time = 0;
  std::uint32_t seed = 1;
};

struct Shadow {
  Colour colour = Colour::black(1);
  std::optional<Path> path;  // the layer's own alpha when absent
};

}  // namespace island::draw
