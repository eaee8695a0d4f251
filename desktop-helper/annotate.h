// desktop-helper/annotate.h: annotation marks (arrows, boxes, texts and
// blurred areas) and their drawing into a screenshot. Marks are in image
// pixels with the origin at the bottom-left corner, y up; sizes of strokes,
// heads, fonts and blocks follow the image's size.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"

typedef struct _cairo cairo_t;

namespace annotate {

enum class Kind { Arrow, Box, Text, Blur };
std::optional<Kind> kind_of(std::string_view name);
std::string_view name_of(Kind kind);

struct Mark {
  Kind kind = Kind::Arrow;
  geometry::Point a;
  geometry::Point b;
  std::string text;
  geometry::Rect rect() const { return geometry::normalized(a, b); }
  // A click without a drag leaves nothing worth keeping.
  bool worth_keeping() const;
};

double line_width(double w, double h);
double font_size(double w, double h);
double block_size(const geometry::Rect& r);
// The two back corners of an arrow's head.
std::pair<geometry::Point, geometry::Point> arrow_head(geometry::Point from, geometry::Point to, double width);

// The pixelated copy of one rectangle of a picture (its clipped size); none
// when the rectangle misses the picture.
std::optional<images::Picture> pixelate(const images::Picture& picture, const geometry::Rect& r);

// Blurred areas by the index of their blur mark.
using Blurred = std::map<std::size_t, images::Picture>;
// Draws the marks into `cr`, whose user space is the image's pixels with the
// origin at the top-left (Cairo's); the marks' own bottom-left points are
// turned at this edge.
void draw(const std::vector<Mark>& marks, const Blurred& blurred, cairo_t* cr, double w, double h);
// The screenshot with its marks drawn in.
std::optional<images::Picture> compose(const images::Picture& picture, const std::vector<Mark>& marks,
                                       const Blurred& blurred);

// The pixel at column x and row y counted from the bottom edge, as red,
// green, blue and alpha; none outside.
std::optional<std::array<std::uint8_t, 4>> rgba(const images::Picture& picture, int x, int y);

}  // namespace annotate
