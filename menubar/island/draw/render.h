// menubar/island/draw/render.h: Cairo paints a layer tree. The canvas is in
// points with the layers' bottom-left origin; the painter flips it onto
// Cairo's top-left one, so a layer at (x, y, w, h) lands at (x, canvas
// height − y − h). Texts are set by Pango (DejaVu stands in for the system
// fonts), pictures are the layers' own pixels.
//
// A tree is painted either at its model values (what it settles to) or at
// its presentation values of a given media time (what is on screen then,
// mid-animation). Emitters draw their fixed-seed sample of that time.
//
// Main thread only: Pango's layout is kept per thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "menubar/island/draw/geometry.h"
#include "menubar/island/draw/layer.h"

typedef struct _cairo cairo_t;

namespace island::draw {

// Paints `root` (placed by its own frame on the canvas) and everything
// below it into `cr`, whose user space is the canvas in points, top-left
// origin, `canvas_height` high. `at`: a media time for presentation
// values; none for model values.
void paint(cairo_t* cr, const Layer& root, double canvas_height, std::optional<double> at = std::nullopt);

// The canvas (`canvas` points at `scale` pixels a point) painted over
// transparency, as pixels.
Image paint_image(const Layer& root, Size canvas, double scale, std::optional<double> at = std::nullopt);

// The same written as a PNG file (through a temporary file beside it, so a
// failed write leaves no half picture). Fails naming the file.
Status write_png(const Layer& root, Size canvas, double scale, const std::filesystem::path& file,
                 std::optional<double> at = std::nullopt);

// Writes `image` as a PNG file, as above.
Status write_png(const Image& image, const std::filesystem::path& file);

}  // namespace island::draw
