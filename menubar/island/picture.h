// menubar/island/picture.h: the island of a layout drawn as a still picture
// on its canvas: the desktop's menu bar with the housing behind it, the
// black outline, the items and the mascot on its perch in the perch's mood.
// For the tools that draw views into files (the gallery, the probe) and for
// a platform that shows the island only as a picture.
#pragma once

#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/mascot/mascot.h"
#include "menubar/island/model/place.h"

namespace island::picture {

// A layer filling `frame` with `colour`.
draw::LayerRef box(draw::Box frame, draw::Colour colour, double radius = 0);

// Seats the figure with its centre at (x, y) of its parent, `size` points
// across, shown; its emitters began at `media` - 6 s, so that a steady
// stream has filled in by `media`.
void seat(mascot::Mascot& m, double x, double y, double size, double media);
// Adds the figure and its two emitters to `parent`.
void add_figure(draw::Layer& parent, mascot::Mascot& m);

// The whole picture of `layout` on `canvas`, the mascot seated when the
// layout has a perch.
draw::LayerRef island(draw::Kit& kit, const layout::Layout& layout, const Place& place, const layout::Canvas& canvas,
                      double media);

}  // namespace island::picture
