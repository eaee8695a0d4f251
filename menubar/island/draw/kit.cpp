/*
 * Draws the island's small pictures with librsvg and Cairo and turns layout values (fonts, inks,
 * alignment, paths, rectangles) into what layers hold. A symbol request goes through the cache
 * first; on a miss the SVG is rasterised, tinted and stored, and a failure at any step gives null
 * and stores nothing. Pictures leave Cairo as plain pixel copies, so no surface outlives the
 * function that made it. The layout counts y downwards and layers count it upwards, so the path
 * and rectangle helpers both subtract y from a given top.
 */
#include "menubar/island/draw/kit.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "menubar/island/draw/symbols.h"
#include "menubar/island/layout/pango_measure.h"

namespace island::draw {
namespace {

// Copies the pixels out, so the caller still owns the surface and must destroy it. The flush comes
// first because Cairo may hold drawing that has not yet reached the memory read here.
Image image_from(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  Image out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Row by row, because the surface's stride is Cairo's choice and may exceed width × 4, while the
  // image's rows are packed.
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(out.width) * 4);
  return out;
}

}  // namespace

double Kit::measure(std::string_view text, layout::Font font) const {
  // The member is tested here, before the local of the same name hides it. That local is built
  // once per thread, on the first call that needs Pango.
  if (measurer) return measurer(text, font);
  thread_local layout::PangoMeasure measurer;
  return measurer.width(text, font);
}

ImageRef Kit::cached(const std::string& key) const {
  auto it = images_.find(key);
  return it == images_.end() ? nullptr : it->second;
}

void Kit::cache(const std::string& key, ImageRef image) {
  // A null image is dropped, so a null from `cached` can only mean that the key is absent.
  if (image) images_[key] = std::move(image);
}

// Size 12.5 with name "a" and tag "b" gives the key "a-b-12.5". Neither the colour nor the scale
// is in the key: a tag must stand for one colour, and pictures already cached keep the pixel size
// they were drawn at.
ImageRef Kit::symbol(std::string_view name, std::string_view tag, const Colour& colour, double size) {
  std::string key(name);
  key += '-';
  key += tag;
  key += '-';
  key += shortest(size);
  if (ImageRef hit = cached(key)) return hit;
  // The map is not held while drawing: a symbol asked for inside another
  // drawing step finds it free.
  const std::optional<std::string> svg = symbol_svg(name);
  if (!svg) return nullptr;
  // Points become whole pixels, rounded to nearest: 12.5 points at scale 2 give 25 pixels.
  const int pixels = static_cast<int>(std::lround(size * scale));
  ImageRef plain = rasterise_svg(*svg, pixels);
  if (!plain) return nullptr;
  ImageRef image = tinted(*plain, colour);
  cache(key, image);
  return image;
}

// `to_chars` without a precision gives the shortest text that reads back as the same double,
// whatever the locale, which keeps cache keys stable. It writes no terminator, hence the string
// built from the end pointer.
std::string shortest(double v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

double font_size(layout::Font font) {
  switch (font) {
    case layout::Font::Title: return 14;
    case layout::Font::Heading: return 13;
    case layout::Font::Body: return 12;
    case layout::Font::Mono: return 12;
    case layout::Font::Caption: return 11;
  }
  // Reached only by a value outside the enum, which is then treated as Body.
  return 12;
}

const char* font_face(layout::Font font) { return layout::font_description(font); }

Colour ink(layout::Ink ink) {
  switch (ink) {
    case layout::Ink::Primary: return Colour::white(0.94);
    case layout::Ink::Secondary: return Colour::white(0.56);
    case layout::Ink::Faint: return Colour::white(0.36);
    case layout::Ink::Amber: return {1.0, 159 / 255.0, 10 / 255.0, 1.0};
    case layout::Ink::Green: return {48 / 255.0, 209 / 255.0, 88 / 255.0, 1.0};
  }
  return Colour::white(0.94);
}

TextAlign alignment(layout::Align align) {
  switch (align) {
    case layout::Align::Left: return TextAlign::Left;
    case layout::Align::Center: return TextAlign::Center;
    case layout::Align::Right: return TextAlign::Right;
  }
  return TextAlign::Left;
}

// The kit's scale is copied into the layer, so a later change of scale does not reach text layers
// made before it.
LayerRef text_layer(const Kit& kit, const Box& rect, std::string text, layout::Font font, const Colour& colour,
                    layout::Align align, bool wrapped) {
  LayerRef layer = Layer::make();
  layer->set_frame(rect);
  Text t;
  t.string = std::move(text);
  t.font = font_face(font);
  t.font_size = font_size(font);
  t.colour = colour;
  t.align = alignment(align);
  t.wrapped = wrapped;
  t.truncate_end = true;
  layer->text = std::move(t);
  layer->contents_scale = kit.scale;
  return layer;
}

ImageRef rasterise_svg(std::string_view svg, int pixels) {
  // Bounds the surface: at 4096 square, four bytes a pixel already make 64 MiB.
  if (pixels <= 0 || pixels > 4096) return nullptr;
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(pixels), static_cast<double>(pixels)};
  // The viewport covers the whole square, and librsvg fits the document inside it keeping its
  // aspect. From here on every path runs through the same releases, so a failed render frees as
  // much as a good one.
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  g_object_unref(handle);
  cairo_destroy(cr);
  ImageRef out = ok ? std::make_shared<const Image>(image_from(surface)) : nullptr;
  cairo_surface_destroy(surface);
  return out;
}

// Source-atop leaves each pixel's alpha as it was: a half-transparent edge stays half transparent.
// The colour's own alpha sets how much of the old colour it covers, so at 0.94 about 6% of it
// remains.
ImageRef tinted(const Image& image, const Colour& colour) {
  if (image.width <= 0 || image.height <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_t* cr = cairo_create(surface);
  // Borrows the image's pixels without copying, so the image must outlive `source`. The cast is
  // needed because Cairo takes a mutable pointer, though the surface is only read as a source.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())), CAIRO_FORMAT_ARGB32,
      image.width, image.height, image.width * 4);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  ImageRef out = std::make_shared<const Image>(image_from(surface));
  cairo_surface_destroy(surface);
  return out;
}

// Control points are flipped like end points, which keeps curves in shape. With `dy` 20, a point
// at y 5 lands at 15.
Path path(std::span<const layout::PathOp> ops, double dx, double dy) {
  Path p;
  for (const layout::PathOp& op : ops) {
    if (const auto* m = std::get_if<layout::PathOp::MoveTo>(&op.value)) p.move_to(dx + m->x, dy - m->y);
    else if (const auto* l = std::get_if<layout::PathOp::LineTo>(&op.value)) p.line_to(dx + l->x, dy - l->y);
    else if (const auto* c = std::get_if<layout::PathOp::CurveTo>(&op.value))
      p.curve_to(dx + c->c1x, dy - c->c1y, dx + c->c2x, dy - c->c2y, dx + c->x, dy - c->y);
    else p.close();
  }
  return p;
}

void fit(Layer& layer, double scale) {
  layer.contents_scale = scale;
  layer.gravity = Gravity::ResizeAspect;
}

std::optional<std::string> layer_name(const Layer& layer) {
  if (layer.name.empty()) return std::nullopt;
  return layer.name;
}

bool blurrable(Layer& layer) {
  layer.model.blur_radius = 0;
  return true;
}

// The height is subtracted as well because a layer's box starts at its bottom edge: with `top`
// 100, y 10 and h 20, the box starts at 70 and ends at 90.
Box flip(const layout::Rect& r, double left, double top) { return {left + r.x, top - r.y - r.h, r.w, r.h}; }

}  // namespace island::draw
