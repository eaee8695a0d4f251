#include "desktop-helper/pill.h"

#include <array>
#include <cmath>
#include <string_view>

#include "desktop-helper/platform/linux/cairo_lib.h"

namespace pill {
namespace {

// The symbols the helper's buttons use, drawn as simple strokes.
constexpr std::array<std::string_view, 8> kSymbols = {
    "arrow.up.right", "rectangle", "textformat", "eye.slash", "arrow.uturn.backward", "mic.fill", "paperplane.fill",
    "checkmark"};

void set(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

Pill::Pill(std::string title_, std::optional<std::string> symbol_, Style style_, std::optional<std::string> tip_)
    : title(std::move(title_)), symbol(std::move(symbol_)), style(style_), tip(std::move(tip_)) {}

double text_width(cairo_t* cr, const std::string& text, double size, bool bold) {
  if (text.empty()) return 0;
  cairo_save(cr);
  cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e{};
  cairo_text_extents(cr, text.c_str(), &e);
  cairo_restore(cr);
  return e.x_advance;
}

void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

double Pill::intrinsic_width(cairo_t* cr) const {
  double w = text_width(cr, title, kTitleSize, style == Style::Primary);
  if (symbol) w += title.empty() ? 16 : 22;
  if (trailing) w += 16;
  w += 22;
  return std::ceil(w);
}

Rgba Pill::fill() const {
  if (style == Style::Primary) return {0.04, 0.52, 1.0, pressed ? 0.8 : 1.0};
  if (selected) return {1, 1, 1, 0.20};
  if (pressed) return {1, 1, 1, 0.16};
  if (hover) return {1, 1, 1, 0.11};
  return {1, 1, 1, 0.07};
}

Rgba Pill::tint() const {
  if (style == Style::Primary) return {1, 1, 1, 1};
  if (selected) return {1, 1, 1, 0.95};
  if (pressed) return {1, 1, 1, hover ? 0.95 : 0.78};
  if (hover) return {1, 1, 1, 0.95};
  return {1, 1, 1, 0.78};
}

bool knows_symbol(const std::string& name) {
  for (std::string_view s : kSymbols)
    if (s == name) return true;
  return false;
}

void draw_symbol(cairo_t* cr, const std::string& name, double x, double y, double size) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / 16.0, size / 16.0);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (name == "arrow.up.right") {
    cairo_move_to(cr, 3, 13);
    cairo_line_to(cr, 13, 3);
    cairo_move_to(cr, 6, 3);
    cairo_line_to(cr, 13, 3);
    cairo_line_to(cr, 13, 10);
    cairo_stroke(cr);
  } else if (name == "rectangle") {
    rounded_path(cr, 1.5, 3.5, 13, 9, 2);
    cairo_stroke(cr);
  } else if (name == "textformat") {
    cairo_move_to(cr, 2, 3);
    cairo_line_to(cr, 14, 3);
    cairo_move_to(cr, 8, 3);
    cairo_line_to(cr, 8, 14);
    cairo_stroke(cr);
  } else if (name == "eye.slash") {
    cairo_save(cr);
    cairo_translate(cr, 8, 8);
    cairo_scale(cr, 7, 4.5);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_stroke(cr);
    cairo_arc(cr, 8, 8, 1.8, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 2, 14);
    cairo_line_to(cr, 14, 2);
    cairo_stroke(cr);
  } else if (name == "arrow.uturn.backward") {
    cairo_arc(cr, 9, 9, 4.5, -M_PI / 2, M_PI / 2);
    cairo_move_to(cr, 9, 4.5);
    cairo_line_to(cr, 3, 4.5);
    cairo_move_to(cr, 5.5, 2);
    cairo_line_to(cr, 3, 4.5);
    cairo_line_to(cr, 5.5, 7);
    cairo_stroke(cr);
  } else if (name == "mic.fill") {
    rounded_path(cr, 5.5, 1, 5, 9, 2.5);
    cairo_fill(cr);
    cairo_arc(cr, 8, 7.5, 4.5, 0, M_PI);
    cairo_move_to(cr, 8, 12);
    cairo_line_to(cr, 8, 15);
    cairo_stroke(cr);
  } else if (name == "paperplane.fill") {
    cairo_move_to(cr, 1, 7);
    cairo_line_to(cr, 15, 1);
    cairo_line_to(cr, 10, 15);
    cairo_line_to(cr, 7.5, 9);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else if (name == "checkmark") {
    cairo_move_to(cr, 2, 8.5);
    cairo_line_to(cr, 6.5, 13);
    cairo_line_to(cr, 14, 3);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void Pill::draw(cairo_t* cr) const {
  if (hidden || frame.w <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  set(cr, fill());
  rounded_path(cr, 0.5, 0.5, frame.w - 1, frame.h - 1, 7);
  cairo_fill(cr);
  const Rgba t = tint();
  double left = 11;
  if (symbol && knows_symbol(*symbol)) {
    const double side = 14;
    const double x = title.empty() ? (frame.w - side) / 2 : 11;
    set(cr, t);
    draw_symbol(cr, *symbol, x, (frame.h - side) / 2, side);
    left = 33;
  }
  if (!title.empty()) {
    cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL,
                           style == Style::Primary ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kTitleSize);
    cairo_font_extents_t f{};
    cairo_font_extents(cr, &f);
    set(cr, t);
    cairo_move_to(cr, left, (frame.h - (f.ascent + f.descent)) / 2 + f.ascent);
    cairo_show_text(cr, title.c_str());
  }
  if (trailing) {
    cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, kTrailingSize);
    cairo_font_extents_t f{};
    cairo_font_extents(cr, &f);
    cairo_text_extents_t e{};
    cairo_text_extents(cr, trailing->c_str(), &e);
    set(cr, t);
    cairo_move_to(cr, frame.w - 9 - e.x_advance, (frame.h - (f.ascent + f.descent)) / 2 + f.ascent);
    cairo_show_text(cr, trailing->c_str());
  }
  cairo_restore(cr);
}

bool Pill::contains(double x, double y) const {
  return !hidden && x >= frame.x && y >= frame.y && x < frame.x + frame.w && y < frame.y + frame.h;
}

void Pill::down() {
  pressed = true;
  if (on_down) on_down();
}

void Pill::up(bool inside) {
  pressed = false;
  if (on_up) {
    on_up();
  } else if (inside) {
    on_click();
  }
}

}  // namespace pill
