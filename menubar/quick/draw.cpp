/*
 * Paints the quick-task panel from a QuickView alone, so the same view gives the same layout on
 * any Cairo context. quick_panel() draws back to front: the filled and outlined panel, the mascot,
 * then up to three lines of text through line(). write_quick_panel() runs it on an image surface
 * of its own with a scale applied, so the layout numbers are in points in both cases.
 */
#include "menubar/quick/draw.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <string>

#include "menubar/draw/glyph.h"

namespace draw {
namespace {

struct Rgba {
  double r, g, b, a;
};
constexpr Rgba kPanel{0.12, 0.12, 0.13, 0.96};
constexpr Rgba kBorder{1, 1, 1, 0.12};
constexpr Rgba kLabel{0.93, 0.93, 0.94, 1};
constexpr Rgba kSecondary{0.63, 0.63, 0.66, 1};
constexpr Rgba kPlaceholder{0.45, 0.45, 0.48, 1};

void colour(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Adds the path only; the caller fills or strokes it. cairo_arc joins each corner to the one
// before with a straight edge, and the new sub-path keeps a stray edge from an earlier point out.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// One line of `text` in `font` (a Pango description), its box's top at `top`,
// cut with an ellipsis at `width`, centred in `height`.
void line(cairo_t* cr, const std::string& text, const char* font, const Rgba& c, double x, double top, double width,
          double height) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // At 72 dots per inch one font point is one Cairo unit, so a size of 24 matches the panel's own
  // points. The layout must then be told that its context changed.
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  // Line breaks in the text do not start new lines, so a pasted task keeps to its one row.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double h = static_cast<double>(logical.height) / PANGO_SCALE;
  colour(cr, c);
  // A logical height of 28 in a 34 high box leaves 3 above and 3 below.
  cairo_move_to(cr, x, top + (height - h) / 2);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

void mascot(cairo_t* cr, double x, double top) {
  const std::string svg = mascot_svg("#A1A1A8", false);
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return;
  }
  RsvgRectangle box{x, top, 28, 28};
  rsvg_handle_render_document(handle, cr, &box, nullptr);
  g_object_unref(handle);
}

}  // namespace

void quick_panel(cairo_t* cr, const platform::QuickView& view) {
  const double w = view.width, h = view.height;
  // The line above the hint pushes the field and the mascot up by 22.
  const double d = view.context_line.empty() ? 0 : 22;
  cairo_save(cr);
  // The outline is 1 wide and centred on its path, so the half-point inset keeps it wholly inside
  // the panel.
  rounded(cr, 0.5, 0.5, w - 1, h - 1, 14);
  colour(cr, kPanel);
  cairo_fill_preserve(cr);
  colour(cr, kBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Frames from the bottom edge, as the panel lays them out: the mascot at
  // 44 + d, the field at 40 + d, the context line at 36, the hint at 14.
  mascot(cr, 22, h - (44 + d) - 28);
  const bool empty = view.text.empty();
  // The growth in height and `d` cancel out: the field's top is 92 - 40 - 34 = 18 without a
  // context line and 114 - 62 - 34 = 18 with one.
  line(cr, empty ? view.placeholder : view.text, "DejaVu Sans Light 24", empty ? kPlaceholder : kLabel, 62,
       h - (40 + d) - 34, 596, 34);
  if (!view.context_line.empty()) line(cr, view.context_line, "DejaVu Sans 12", kLabel, 64, h - 36 - 18, 594, 18);
  line(cr, view.hint, "DejaVu Sans 11.5", kSecondary, 64, h - 14 - 18, 594, 18);
  cairo_restore(cr);
}

bool write_quick_panel(const platform::QuickView& view, const std::filesystem::path& path) {
  constexpr int kScale = 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.width * kScale, view.height * kScale);
  // Cairo reports failure through an error surface, not a null pointer, and that surface is
  // released too.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  quick_panel(cr, view);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace draw
