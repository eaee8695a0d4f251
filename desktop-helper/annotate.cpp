#include "desktop-helper/annotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/text.h"

namespace annotate {
namespace {

constexpr double kRed[3] = {1.0, 0.23, 0.19};

// Cairo's top-left space from the marks' bottom-left one.
double up(double y, double h) { return h - y; }

cairo_surface_t* surface_of(const images::Picture& p) {
  return cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(p.pixels.data()), CAIRO_FORMAT_ARGB32, p.w,
                                             p.h, p.stride);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void draw_text(const std::string& text, geometry::Point at, double w, double h, cairo_t* cr) {
  const double size = font_size(w, h);
  cairo_save(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  // The text's top edge at the mark's point.
  cairo_move_to(cr, at.x, up(at.y, h) + font.ascent);
  cairo_text_path(cr, text.c_str());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size * 0.22);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, kRed[0], kRed[1], kRed[2]);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

std::optional<Kind> kind_of(std::string_view name) {
  for (Kind k : {Kind::Arrow, Kind::Box, Kind::Text, Kind::Blur}) {
    if (name_of(k) == name) return k;
  }
  return std::nullopt;
}

std::string_view name_of(Kind kind) {
  switch (kind) {
    case Kind::Arrow: return "arrow";
    case Kind::Box: return "box";
    case Kind::Text: return "text";
    case Kind::Blur: return "blur";
  }
  return "";
}

bool Mark::worth_keeping() const {
  switch (kind) {
    case Kind::Arrow: return std::hypot(b.x - a.x, b.y - a.y) >= 8;
    case Kind::Text: return !helper_text::trim(text).empty();
    case Kind::Box:
    case Kind::Blur: return rect().w >= 6 && rect().h >= 6;
  }
  return false;
}

double line_width(double w, double h) { return std::clamp(std::max(w, h) * 0.0032, 3.0, 10.0); }
double font_size(double w, double h) { return std::clamp(std::min(w, h) * 0.034, 18.0, 56.0); }
double block_size(const geometry::Rect& r) { return std::max(std::min(r.w, r.h) / 5, 12.0); }

std::pair<geometry::Point, geometry::Point> arrow_head(geometry::Point from, geometry::Point to, double width) {
  const double theta = std::atan2(to.y - from.y, to.x - from.x);
  const double length = std::max(width * 4.6, 14.0);
  return {{to.x - length * std::cos(theta - M_PI / 7), to.y - length * std::sin(theta - M_PI / 7)},
          {to.x - length * std::cos(theta + M_PI / 7), to.y - length * std::sin(theta + M_PI / 7)}};
}

std::optional<images::Picture> pixelate(const images::Picture& picture, const geometry::Rect& rect) {
  const double x0 = std::max(0.0, std::floor(rect.x)), y0 = std::max(0.0, std::floor(rect.y));
  const double x1 = std::min(double(picture.w), std::ceil(rect.x + rect.w));
  const double y1 = std::min(double(picture.h), std::ceil(rect.y + rect.h));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const int w = int(x1 - x0), h = int(y1 - y0);
  const int left = int(x0), top = picture.h - int(y1);  // rows count from the top
  const int block = std::max(1, int(std::lround(block_size({x0, y0, double(w), double(h)}))));
  images::Picture out;
  out.w = w;
  out.h = h;
  out.stride = w * 4;
  out.opaque = picture.opaque;
  out.pixels.resize(std::size_t(out.stride) * std::size_t(h));
  auto word = [](const images::Picture& p, int x, int y) {
    std::uint32_t v = 0;
    std::memcpy(&v, p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4, 4);
    return v;
  };
  // Blocks counted from the area's bottom-left corner; each takes its mean.
  for (int by = 0; by < h; by += block) {
    for (int bx = 0; bx < w; bx += block) {
      std::uint64_t sum[4] = {0, 0, 0, 0};
      int n = 0;
      const int row0 = h - std::min(h, by + block), row1 = h - by;
      for (int y = row0; y < row1; ++y) {
        for (int x = bx; x < std::min(w, bx + block); ++x) {
          const std::uint32_t v = word(picture, left + x, top + y);
          for (int c = 0; c < 4; ++c) sum[c] += (v >> (8 * c)) & 0xff;
          ++n;
        }
      }
      std::uint32_t mean = 0;
      for (int c = 0; c < 4; ++c) mean |= std::uint32_t((sum[c] + std::uint64_t(n) / 2) / std::uint64_t(n)) << (8 * c);
      for (int y = row0; y < row1; ++y) {
        for (int x = bx; x < std::min(w, bx + block); ++x) {
          std::memcpy(out.pixels.data() + std::size_t(y) * std::size_t(out.stride) + std::size_t(x) * 4, &mean, 4);
        }
      }
    }
  }
  return out;
}

void draw(const std::vector<Mark>& marks, const Blurred& blurred, cairo_t* cr, double w, double h) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].kind != Kind::Blur) continue;
    const geometry::Rect r = marks[i].rect();
    const double x0 = std::floor(r.x), y0 = std::floor(r.y);
    const double rw = std::ceil(r.x + r.w) - x0, rh = std::ceil(r.y + r.h) - y0;
    cairo_save(cr);
    cairo_rectangle(cr, x0, up(y0 + rh, h), rw, rh);
    if (auto it = blurred.find(i); it != blurred.end() && it->second.w > 0) {
      cairo_surface_t* s = surface_of(it->second);
      cairo_clip_preserve(cr);
      cairo_translate(cr, x0, up(y0 + rh, h));
      cairo_scale(cr, rw / it->second.w, rh / it->second.h);
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(s);
    } else {
      // Without its pixelated picture the area is still hidden.
      cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  const double lw = line_width(w, h), halo = lw * 1.9, length = std::max(lw * 4.6, 14.0);
  for (const Mark& m : marks) {
    switch (m.kind) {
      case Kind::Blur: break;
      case Kind::Arrow: {
        const double theta = std::atan2(m.b.y - m.a.y, m.b.x - m.a.x);
        const geometry::Point shaft_end{m.b.x - 0.6 * length * std::cos(theta), m.b.y - 0.6 * length * std::sin(theta)};
        const auto [p, q] = arrow_head(m.a, m.b, lw);
        for (int pass = 0; pass < 2; ++pass) {
          const bool white = pass == 0;
          if (white) cairo_set_source_rgb(cr, 1, 1, 1); else cairo_set_source_rgb(cr, kRed[0], kRed[1], kRed[2]);
          cairo_set_line_width(cr, white ? halo : lw);
          cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
          cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
          cairo_move_to(cr, m.a.x, up(m.a.y, h));
          cairo_line_to(cr, shaft_end.x, up(shaft_end.y, h));
          cairo_stroke(cr);
          cairo_move_to(cr, m.b.x, up(m.b.y, h));
          cairo_line_to(cr, p.x, up(p.y, h));
          cairo_line_to(cr, q.x, up(q.y, h));
          cairo_close_path(cr);
          cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
          if (white) {
            cairo_fill_preserve(cr);
            cairo_stroke(cr);
          } else {
            cairo_fill(cr);
          }
        }
        break;
      }
      case Kind::Box: {
        const geometry::Rect r = m.rect();
        const double radius = std::min(std::min(r.w, r.h) * 0.25, lw * 2);
        for (int pass = 0; pass < 2; ++pass) {
          if (pass == 0) cairo_set_source_rgb(cr, 1, 1, 1); else cairo_set_source_rgb(cr, kRed[0], kRed[1], kRed[2]);
          cairo_set_line_width(cr, pass == 0 ? halo : lw);
          rounded(cr, r.x, up(r.y + r.h, h), r.w, r.h, radius);
          cairo_stroke(cr);
        }
        break;
      }
      case Kind::Text: draw_text(m.text, m.a, w, h, cr); break;
    }
  }
}

std::optional<images::Picture> compose(const images::Picture& picture, const std::vector<Mark>& marks,
                                       const Blurred& blurred) {
  if (picture.w < 1 || picture.h < 1) return std::nullopt;
  images::Picture out = picture;
  out.opaque = false;
  cairo_surface_t* s = surface_of(out);
  cairo_t* cr = cairo_create(s);
  draw(marks, blurred, cr, out.w, out.h);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  if (!ok) return std::nullopt;
  out.opaque = picture.opaque;
  return out;
}

std::optional<std::array<std::uint8_t, 4>> rgba(const images::Picture& p, int x, int y) {
  if (x < 0 || y < 0 || x >= p.w || y >= p.h) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, p.pixels.data() + std::size_t(p.h - 1 - y) * std::size_t(p.stride) + std::size_t(x) * 4, 4);
  return std::array<std::uint8_t, 4>{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 24)};
}

}  // namespace annotate
