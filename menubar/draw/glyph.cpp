/*
 * Renders the boat from SVG text through librsvg and Cairo into six PNG variants. Each file starts
 * from an empty surface and gets the boat, then the light, then the cut and its dot, since later
 * steps paint over earlier ones. Positions are in units of a 20-unit canvas and scaled by pixels /
 * 20, so a 40-pixel image doubles them. The first variant that fails ends the run, leaving the
 * files before it in place.
 */
#include "menubar/draw/glyph.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>

namespace draw {
namespace {

// The canvas: the 18-point boat centred on 20 x 20, y downwards.
constexpr double kCanvas = 20;
// The dot's centre, measured from the bottom and flipped because y grows downwards: x = 16.66, y =
// 20 - 14.5 = 5.5, near the upper right corner.
constexpr double kCutX = 18 * 0.87 + 1, kCutY = kCanvas - (18 * 0.75 + 1);
constexpr double kCoral[] = {244 / 255.0, 119 / 255.0, 63 / 255.0};

// The search resumes after the inserted text, so a replacement is not itself replaced. `from` must
// not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

bool paint_boat(cairo_t* cr, double scale, std::string_view fill, bool blinking) {
  const std::string svg = mascot_svg(fill, blinking);
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return false;
  }
  RsvgRectangle viewport{scale * 1, scale * 1, scale * 18, scale * 18};
  const bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  g_object_unref(handle);
  return ok;
}

Status write_one(const std::filesystem::path& file, int pixels, std::string_view fill, bool lit, bool cut,
                 bool blinking) {
  const double scale = pixels / kCanvas;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  bool ok = paint_boat(cr, scale, fill, blinking);
  if (lit) {
    // The light burns just above the roof.
    cairo_set_source_rgb(cr, kCoral[0], kCoral[1], kCoral[2]);
    // The roof's peak is at 18 * 0.125 + 1 = 3.25; a gap of 0.7 and the radius of 1.2 put the
    // centre at 1.35.
    cairo_arc(cr, scale * kCanvas * 0.5, scale * (18 * 0.125 + 1 - 0.7 - 1.2), scale * 1.2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (cut) {
    // Erases a disc of radius 3.7 so that the dot of 2.5 stands in a transparent ring 1.2 wide.
    // The operator must return to OVER, or the dot would erase too.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_arc(cr, scale * kCutX, scale * kCutY, scale * 3.7, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, kCoral[0], kCoral[1], kCoral[2]);
    cairo_arc(cr, scale * kCutX, scale * kCutY, scale * 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  const std::string temporary = file.string() + ".tmp";
  ok = ok && cairo_surface_write_to_png(surface, temporary.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code ec;
  // Renaming within the folder swaps the finished image in, so a reader does not meet a
  // half-written file.
  if (ok) std::filesystem::rename(temporary, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(temporary, ec);
    return Error("could not write " + file.string());
  }
  return {};
}

}  // namespace

std::string mascot_svg(std::string_view fill, bool blinking) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"10 8.5 80 80\" fill=\"currentColor\" "
      "fill-rule=\"evenodd\" color=\"" + std::string(fill) + "\"><path d=\""
      // The boat: a gabled house on a deck over a round-bottomed hull.
      "M50 18.5 L74.5 38 L74.5 46.5 L87.5 46.5 C87.5 65.5 71 79.5 50 79.5 C29 79.5 12.5 65.5 12.5 46.5 "
      "L25.5 46.5 L25.5 38 Z "
      "M38.20 46 a4.4 6.2 0 1 0 8.8 0 a4.4 6.2 0 1 0 -8.8 0 Z M53.00 46 a4.4 6.2 0 1 0 8.8 0 a4.4 6.2 0 1 0 -8.8 0 Z"
      "\"/></svg>";
  // Flattens the eye holes to slits around the same centres. The searched text must match the
  // radii in the path exactly, or the eyes stay open.
  return blinking ? replace_all(svg, "a4.4 6.2", "a4.4 1.1") : svg;
}

Status write_glyphs(const std::filesystem::path& folder, int pixels, std::string_view fill) {
  struct Variant {
    const char* name;
    bool lit, cut, blinking;
  };
  const Variant variants[] = {{"plain", false, false, false},      {"lit", true, false, false},
                              {"plain_cut", false, true, false},   {"lit_cut", true, true, false},
                              {"blink_plain", false, false, true}, {"blink_lit", true, false, true}};
  for (const Variant& v : variants)
    VORO_TRY_STATUS(write_one(folder / ("voro-" + std::string(v.name) + ".png"), pixels, fill, v.lit, v.cut, v.blinking));
  return {};
}

}  // namespace draw
