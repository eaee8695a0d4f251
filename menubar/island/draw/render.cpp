/*
 * Draws a layer tree with Cairo by recursion. The entry point flips the canvas so y runs upwards,
 * then each layer takes its model or presented numbers, moves the user space into its own
 * coordinates and draws itself, followed by its sublayers in z order. A layer with opacity, blur,
 * a shadow or a mask is first drawn into a group, because those effects apply to the finished
 * picture as a whole. The in-memory picture and the PNG file come from the same walk over a
 * borrowed pixel buffer. The thread's Pango objects and fonts are the state kept between calls.
 */
#include "menubar/island/draw/render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/emitter.h"

namespace island::draw {
namespace {

// One Pango context and layout for the thread, fonts kept by name and size.
struct TextSetter {
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  // The map owns the descriptions until the thread's setter is destroyed. Sizes are compared
  // exactly, so 13 and 13.5 are separate entries, and no entry is dropped earlier.
  std::map<std::pair<std::string, double>, PangoFontDescription*> fonts;

  TextSetter() {
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    layout = pango_layout_new(context);
  }
  ~TextSetter() {
    for (auto& [key, font] : fonts) pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
  }
  const PangoFontDescription* font(const std::string& name, double size) {
    // A single lookup both finds and reserves the slot; only a fresh one needs its description
    // built. The returned pointer stays owned by the map, so callers must not free it.
    auto [it, fresh] = fonts.try_emplace({name, size}, nullptr);
    if (fresh) {
      it->second = pango_font_description_from_string(name.c_str());
      // An absolute size is in user-space units, not typographic points, so the font map's
      // resolution does not change it. It also overrides a size written in the name.
      pango_font_description_set_absolute_size(it->second, size * PANGO_SCALE);
    }
    return it->second;
  }
};

TextSetter& setter() {
  thread_local TextSetter s;
  return s;
}

// Appends to the path `cr` already holds, under the matrix in force now; it does not start a new
// path or consume one.
void add_path(cairo_t* cr, const Path& path) {
  for (const Path::Step& s : path.steps()) {
    switch (s.op) {
      case Path::Op::Move: cairo_move_to(cr, s.p[0], s.p[1]); break;
      case Path::Op::Line: cairo_line_to(cr, s.p[0], s.p[1]); break;
      case Path::Op::Curve: cairo_curve_to(cr, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5]); break;
      case Path::Op::Close: cairo_close_path(cr); break;
    }
  }
}

void rounded(cairo_t* cr, const Box& b, double radius) {
  Path p;
  p.rounded_rect(b, radius);
  add_path(cr, p);
}

void source(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The length of the current path, flattened.
double path_length(cairo_t* cr) {
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  double length = 0, x = 0, y = 0, sx = 0, sy = 0;
  // One record is a header followed by its points, and header.length counts both, so the step
  // lands on the next header.
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const cairo_path_data_t& d = flat->data[i];
    switch (d.header.type) {
      case CAIRO_PATH_MOVE_TO: x = sx = flat->data[i + 1].point.x; y = sy = flat->data[i + 1].point.y; break;
      case CAIRO_PATH_LINE_TO: {
        const double nx = flat->data[i + 1].point.x, ny = flat->data[i + 1].point.y;
        length += std::hypot(nx - x, ny - y);
        x = nx;
        y = ny;
        break;
      }
      case CAIRO_PATH_CLOSE_PATH: length += std::hypot(sx - x, sy - y); x = sx; y = sy; break;
      case CAIRO_PATH_CURVE_TO: break;
    }
  }
  cairo_path_destroy(flat);
  return length;
}

// A picture's pixels as a Cairo surface over the same memory (no copy).
cairo_surface_t* surface_of(const Image& image) {
  return cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())), CAIRO_FORMAT_ARGB32,
      image.width, image.height, image.width * 4);
}

// Three box passes of `radius` (device pixels) over every channel: close
// to a Gaussian of the same radius.
void blur(cairo_surface_t* surface, double radius) {
  // The window reaches r pixels to each side: a radius of 8 gives r = 4 and 9 pixels. Radii under
  // 1 round to r = 0 and leave the surface as it is.
  const int r = static_cast<int>(std::lround(radius / 2));
  if (r <= 0) return;
  // Cairo must finish pending drawing before the bytes are touched directly, and be told
  // afterwards that they changed.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int channels = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8 ? 1 : 4;
  unsigned char* data = cairo_image_surface_get_data(surface);
  // One scratch line serves both rows and columns, so it is sized for the longer of the two.
  std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h) * channels));
  auto pass = [&](int count, auto at) {
    for (int c = 0; c < channels; ++c) {
      long sum = 0;
      const int window = 2 * r + 1;
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < count) ? *at(i, c) : 0;
      for (int i = 0; i < count; ++i) {
        line[static_cast<std::size_t>(i * channels + c)] = static_cast<unsigned char>(sum / window);
        const int out = i - r, in = i + r + 1;
        if (out >= 0) sum -= *at(out, c);
        if (in < count) sum += *at(in, c);
      }
      for (int i = 0; i < count; ++i) *at(i, c) = line[static_cast<std::size_t>(i * channels + c)];
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < h; ++y)
      pass(w, [&](int x, int c) { return data + y * stride + x * channels + c; });
    for (int x = 0; x < w; ++x)
      pass(h, [&](int y, int c) { return data + y * stride + x * channels + c; });
  }
  cairo_surface_mark_dirty(surface);
}

// An image copy of a group's pixels, with the device offset they sit at
// (pixel (0, 0) is device point (−dx, −dy)); none when the group is not
// held in memory.
cairo_surface_t* image_of(cairo_pattern_t* group, double* dx, double* dy) {
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_surface(group, &s) != CAIRO_STATUS_SUCCESS) return nullptr;
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  cairo_surface_get_device_offset(s, dx, dy);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* c = cairo_create(copy);
  // With the offset cleared, pixel (0, 0) lands on pixel (0, 0) of the copy. It is put back below
  // because the group may still be painted.
  cairo_surface_set_device_offset(s, 0, 0);
  cairo_set_source_surface(c, s, 0, 0);
  cairo_paint(c);
  cairo_destroy(c);
  cairo_surface_set_device_offset(s, *dx, *dy);
  return copy;
}

// Maps a horizontal distance through the matrix, ignoring translation. At two pixels a point, 5
// becomes 10, and rotation does not change that. Under uneven scales the layer's x axis decides.
double device_length(cairo_t* cr, double d) {
  double x = d, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  return std::hypot(x, y);
}

// Declared early because paint_body and paint_layer call each other.
void paint_layer(cairo_t* cr, const Layer& layer, std::optional<double> at);

void paint_text(cairo_t* cr, const Text& text, const Box& b) {
  TextSetter& s = setter();
  pango_cairo_update_context(cr, s.context);
  // The layout is shared by all texts of the thread, so every property used here is set on each
  // call; a skipped one would keep the previous text's value.
  PangoLayout* layout = s.layout;
  // Pango does not notice changes to a context by itself; without this call the layout could reuse
  // measurements made for another transform.
  pango_layout_context_changed(layout);
  pango_layout_set_font_description(layout, s.font(text.font, text.font_size));
  pango_layout_set_text(layout, text.string.data(), static_cast<int>(text.string.size()));
  pango_layout_set_width(layout, static_cast<int>(b.width * PANGO_SCALE));
  pango_layout_set_alignment(layout, text.align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                     : text.align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
  pango_layout_set_ellipsize(layout, text.truncate_end ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  // Pango heeds the height only when ellipsizing: wrapped text then ends at the box's height, and
  // −1 keeps other text to one line. Single-paragraph mode stops newlines from breaking the line.
  if (text.wrapped) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    pango_layout_set_height(layout, static_cast<int>(b.height * PANGO_SCALE));
  } else {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_height(layout, -1);
  }
  cairo_save(cr);
  // Texts run from the top of their box down, in Cairo's own direction.
  cairo_translate(cr, b.x, b.y + b.height);
  // Cancels the canvas flip, without which the glyphs would be upside down.
  cairo_scale(cr, 1, -1);
  source(cr, text.colour);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

// Other gravities stretch the picture over the box. ResizeAspect takes the smaller ratio: 100 × 50
// in a 40 × 40 box gives k = 0.4 and 40 × 20, centred. Center uses one unit per pixel, but
// squeezes each side that exceeds the box.
void paint_image_into(cairo_t* cr, const Image& image, const Box& b, Gravity gravity) {
  if (image.width <= 0 || image.height <= 0 || b.width <= 0 || b.height <= 0) return;
  double w = b.width, h = b.height;
  if (gravity == Gravity::ResizeAspect) {
    const double k = std::min(b.width / image.width, b.height / image.height);
    w = image.width * k;
    h = image.height * k;
  } else if (gravity == Gravity::Center) {
    w = std::min<double>(image.width, b.width);
    h = std::min<double>(image.height, b.height);
  }
  cairo_surface_t* s = surface_of(image);
  cairo_save(cr);
  // Pictures keep their rows top first: flip them upright.
  cairo_translate(cr, b.x + (b.width - w) / 2, b.y + (b.height + h) / 2);
  cairo_scale(cr, w / image.width, -h / image.height);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

void paint_gradient(cairo_t* cr, const Gradient& g, const Box& b, double radius) {
  if (g.colours.empty()) return;
  const double sx = b.x + g.start.x * b.width, sy = b.y + g.start.y * b.height;
  const double ex = b.x + g.end.x * b.width, ey = b.y + g.end.y * b.height;
  cairo_pattern_t* p;
  if (g.radial) {
    // An ellipse about the start point reaching the end point's offset on
    // each axis, as the platform's radial gradients do.
    double rx = std::abs(ex - sx), ry = std::abs(ey - sy);
    // An axis without extent borrows the other's radius, giving a circle; with neither there is
    // nothing to draw, and 1 / rx below would divide by zero.
    if (rx <= 0) rx = ry;
    if (ry <= 0) ry = rx;
    if (rx <= 0) return;
    p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    cairo_matrix_t m;
    // The pattern is a unit circle, and its matrix maps user space into it: first the centre moves
    // to the origin, then each axis is divided by its radius. With sx = 10 and rx = 20, x = 30
    // maps to 1, the last stop.
    cairo_matrix_init_scale(&m, 1 / rx, 1 / ry);
    cairo_matrix_translate(&m, -sx, -sy);
    cairo_pattern_set_matrix(p, &m);
  } else {
    p = cairo_pattern_create_linear(sx, sy, ex, ey);
  }
  const std::size_t n = g.colours.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Locations count only when there is one for each colour. Otherwise the stops are spaced
    // evenly, three colours at 0, 0.5 and 1, and a lone colour sits at 0 to avoid dividing by n −
    // 1 = 0.
    const double at = g.locations.size() == n ? g.locations[i] : (n == 1 ? 0 : static_cast<double>(i) / (n - 1));
    const Colour& c = g.colours[i];
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, c.a);
  }
  rounded(cr, b, radius);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void paint_shape(cairo_t* cr, const Shape& shape, const Path& path, const Numbers& n) {
  add_path(cr, path);
  if (shape.fill.a > 0) {
    cairo_set_fill_rule(cr, shape.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    source(cr, shape.fill);
    // The path is kept, as the stroke and its length measurement still need it.
    cairo_fill_preserve(cr);
  }
  const double start = std::clamp(n.stroke_start, 0.0, 1.0), end = std::clamp(n.stroke_end, 0.0, 1.0);
  if (shape.stroke.a > 0 && n.line_width > 0 && end > start) {
    cairo_set_line_width(cr, n.line_width);
    cairo_set_line_cap(cr, shape.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : shape.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, shape.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : shape.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
    if (start > 0 || end < 1) {
      // Part of the stroke: one dash as long as the part, placed at its start.
      const double total = path_length(cr);
      // For a length of 100 from 0.25 to 0.75 the dash is 50 on and 201 off, shifted by −25, so
      // ink runs from 25 to 75. The gap outlasts the path, so the dash cannot repeat. A partial
      // stroke leaves the shape's own dash pattern unused.
      const double dash[2] = {(end - start) * total, total * 2 + 1};
      cairo_set_dash(cr, dash, 2, -start * total);
    } else if (!shape.dash.empty()) {
      cairo_set_dash(cr, shape.dash.data(), static_cast<int>(shape.dash.size()), n.line_dash_phase);
    }
    source(cr, shape.stroke);
    cairo_stroke_preserve(cr);
    // The dash belongs to the graphics state and would otherwise also break up the layer's border,
    // stroked later in the same state.
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  // Both draws preserved the path, so it has to be dropped before the next drawing adds to it.
  cairo_new_path(cr);
}

void paint_particles(cairo_t* cr, const Layer& layer, double now) {
  for (const Particle& p : sample(layer, now)) {
    const EmitterCell& cell = layer.emitter->cells[p.cell];
    Colour colour = cell.colour;
    // The sampled alpha replaces the cell colour's own alpha; it is not multiplied with it.
    colour.a = p.alpha;
    cairo_save(cr);
    cairo_translate(cr, p.x, p.y);
    cairo_rotate(cr, p.rotation);
    cairo_scale(cr, p.scale, p.scale);
    if (cell.contents && cell.contents->width > 0) {
      const Image& img = *cell.contents;
      const double k = cell.contents_scale > 0 ? 1 / cell.contents_scale : 1;
      // A contents scale of 2 draws a 40-pixel picture 20 units wide before the particle's scale.
      // The negative y keeps its top row uppermost.
      cairo_scale(cr, k, -k);
      cairo_surface_t* s = surface_of(img);
      // The particle's colour times the picture, as the platform tints cells.
      source(cr, colour);
      // The mask takes only the picture's alpha, so the colour that shows is the source's. The
      // offsets centre the picture on the particle, which makes it turn about its middle.
      cairo_mask_surface(cr, s, -img.width / 2.0, -img.height / 2.0);
      cairo_surface_destroy(s);
    } else {
      source(cr, colour);
      cairo_arc(cr, 0, 0, 2, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
}

// The layer's own drawing and its sublayers', in its coordinates.
void paint_body(cairo_t* cr, const Layer& layer, const Numbers& n, std::optional<double> at) {
  const Box b = n.bounds;
  if (layer.masks_to_bounds) {
    rounded(cr, b, n.corner_radius);
    cairo_clip(cr);
  }
  if (layer.background.a > 0) {
    rounded(cr, b, n.corner_radius);
    source(cr, layer.background);
    cairo_fill(cr);
  }
  if (layer.gradient) paint_gradient(cr, *layer.gradient, b, n.corner_radius);
  if (layer.contents) paint_image_into(cr, *layer.contents, b, layer.gravity);
  if (layer.shape) {
    std::optional<Path> moving;
    // Without a time, or without animations, the model path is used directly and no presented copy
    // is made.
    if (at && !layer.animations().empty()) moving = layer.presented_path("path", *at);
    paint_shape(cr, *layer.shape, moving ? *moving : layer.shape->path, n);
  }
  if (layer.text && !layer.text->string.empty()) paint_text(cr, *layer.text, b);
  if (layer.emitter) paint_particles(cr, layer, at.value_or(Animator::media_time()));
  if (layer.border.a > 0 && n.border_width > 0) {
    // Insetting by half the width keeps the whole stroke inside the bounds: a width of 4 on a 20 ×
    // 10 box strokes a 16 × 6 one at (2, 2), with a corner radius of 10 reduced to 8.
    const double i = n.border_width / 2;
    rounded(cr, {b.x + i, b.y + i, b.width - 2 * i, b.height - 2 * i}, std::max(0.0, n.corner_radius - i));
    cairo_set_line_width(cr, n.border_width);
    source(cr, layer.border);
    cairo_stroke(cr);
  }
  const auto& subs = layer.sublayers();
  // When all siblings are at z 0 their stored order already is the drawing order, so no sorted
  // list is built. Order comes from the model's z even when a time is given.
  const bool ordered = std::all_of(subs.begin(), subs.end(), [](const LayerRef& l) { return l->model.z_position == 0; });
  if (ordered) {
    for (const LayerRef& child : subs) paint_layer(cr, *child, at);
    return;
  }
  std::vector<const Layer*> order;
  for (const LayerRef& child : subs) order.push_back(child.get());
  // A stable sort keeps siblings of equal z in their stored order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Layer* a, const Layer* b) { return a->model.z_position < b->model.z_position; });
  for (const Layer* child : order) paint_layer(cr, *child, at);
}

// Moves the user space from the parent's coordinates into the layer's.
void enter(cairo_t* cr, const Numbers& n) {
  cairo_translate(cr, n.position.x + n.translate_x, n.position.y + n.translate_y);
  if (n.rotation != 0) cairo_rotate(cr, n.rotation);
  if (n.scale_x != 1 || n.scale_y != 1) {
    // A zero scale would leave Cairo a matrix it cannot invert.
    cairo_scale(cr, n.scale_x == 0 ? 1e-6 : n.scale_x, n.scale_y == 0 ? 1e-6 : n.scale_y);
  }
  cairo_translate(cr, -n.anchor.x * n.bounds.width - n.bounds.x, -n.anchor.y * n.bounds.height - n.bounds.y);
}

void paint_layer(cairo_t* cr, const Layer& layer, std::optional<double> at) {
  if (layer.hidden) return;
  const Numbers n = at ? layer.presented_at(*at) : layer.model;
  if (n.opacity <= 0) return;
  cairo_save(cr);
  enter(cr, n);
  const bool shadowed = n.shadow_opacity > 0 && layer.shadow && layer.shadow->colour.a > 0;
  // Opacity must act on the flattened result, or overlapping parts would show through one another;
  // the other effects need the finished pixels too. Everything else skips the costly group.
  const bool grouped = n.opacity < 1 || layer.mask || shadowed || n.blur_radius > 0;
  if (!grouped) {
    paint_body(cr, layer, n, at);
    cairo_restore(cr);
    return;
  }
  if (layer.sublayers().empty() && !layer.emitter && !shadowed && n.blur_radius <= 0) {
    // A lone layer draws inside its bounds (and its stroke): a small group.
    const double m = n.line_width + 2;
    cairo_rectangle(cr, n.bounds.x - m, n.bounds.y - m, n.bounds.width + 2 * m, n.bounds.height + 2 * m);
    cairo_clip(cr);
  }
  cairo_push_group(cr);
  paint_body(cr, layer, n, at);
  cairo_pattern_t* body = cairo_pop_group(cr);
  if (n.blur_radius > 0) {
    double dx = 0, dy = 0;
    cairo_surface_t* img = image_of(body, &dx, &dy);
    // Without an image copy the unblurred body stays in use.
    if (img) {
    blur(img, device_length(cr, n.blur_radius));
    cairo_pattern_destroy(body);
    body = cairo_pattern_create_for_surface(img);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, dx, dy);
    cairo_matrix_t user;
    cairo_get_matrix(cr, &user);
    // The copy is in device pixels: map user space onto them.
    cairo_matrix_multiply(&m, &user, &m);
    cairo_pattern_set_matrix(body, &m);
    cairo_surface_destroy(img);
    }
  }
  if (shadowed) {
    double dx = 0, dy = 0;
    // A shadow path casts the shadow in place of the layer's own alpha.
    cairo_pattern_t* caster = body;
    // Only the coverage of this group is used, so the black fill does not colour the shadow.
    if (layer.shadow->path) {
      const std::optional<Path> p = at ? layer.presented_path("shadowPath", *at) : layer.shadow->path;
      cairo_push_group(cr);
      add_path(cr, *p);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_fill(cr);
      caster = cairo_pop_group(cr);
    }
    cairo_surface_t* img = image_of(caster, &dx, &dy);
    if (caster != body) cairo_pattern_destroy(caster);
    if (img) {
    // An alpha-only surface drops the caster's colours and leaves a single channel to blur.
    cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, cairo_image_surface_get_width(img),
                                                        cairo_image_surface_get_height(img));
    cairo_t* a = cairo_create(alpha);
    cairo_set_source_surface(a, img, 0, 0);
    cairo_paint(a);
    cairo_destroy(a);
    blur(alpha, device_length(cr, n.shadow_radius));
    double ox = n.shadow_offset.x, oy = n.shadow_offset.y;
    // Converted as a distance, the offset follows the layer's scale, rotation and the canvas flip:
    // for an unturned layer at two pixels a point, (0, −3) becomes 6 pixels downwards.
    cairo_user_to_device_distance(cr, &ox, &oy);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    Colour c = layer.shadow->colour;
    // The shadow is painted on its own before the body, so the layer's opacity has to be
    // multiplied in here; the final paint applies it to the body only.
    c.a *= n.shadow_opacity * n.opacity;
    source(cr, c);
    cairo_mask_surface(cr, alpha, ox - dx, oy - dy);
    cairo_restore(cr);
    cairo_surface_destroy(alpha);
    cairo_surface_destroy(img);
    }
  }
  cairo_set_source(cr, body);
  // The mask layer is painted in this layer's coordinates and counts by its alpha; a hidden mask
  // therefore hides the body. The second group joins body and mask into one source, so that
  // opacity can still be applied in a single paint. The shadow is already down and is not masked.
  if (layer.mask) {
    cairo_push_group(cr);
    paint_layer(cr, *layer.mask, at);
    cairo_pattern_t* mask = cairo_pop_group(cr);
    cairo_push_group(cr);
    cairo_set_source(cr, body);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
    cairo_pop_group_to_source(cr);
  }
  cairo_paint_with_alpha(cr, n.opacity);
  cairo_pattern_destroy(body);
  cairo_restore(cr);
}

}  // namespace

void paint(cairo_t* cr, const Layer& root, double canvas_height, std::optional<double> at) {
  cairo_save(cr);
  // Together with the scale this maps y to canvas_height − y: on a canvas 100 high, y = 0 lies at
  // 100 in Cairo's space.
  cairo_translate(cr, 0, canvas_height);
  cairo_scale(cr, 1, -1);
  paint_layer(cr, root, at);
  cairo_restore(cr);
}

Image paint_image(const Layer& root, Size canvas, double scale, std::optional<double> at) {
  Image out;
  // Sizes round to the nearest pixel, so 100.3 points at scale 2 give 201; negative ones become
  // zero and return an empty picture.
  out.width = std::max(0, static_cast<int>(std::lround(canvas.width * scale)));
  out.height = std::max(0, static_cast<int>(std::lround(canvas.height * scale)));
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  if (out.pixels.empty()) return out;
  cairo_surface_t* s = surface_of(out);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  paint(cr, root, canvas.height, at);
  // Context and surface go before the image is returned, because the surface points into its
  // pixels.
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  return out;
}

Status write_png(const Image& image, const std::filesystem::path& file) {
  if (image.width <= 0 || image.height <= 0) return Error("could not write " + file.string() + ": empty picture");
  cairo_surface_t* s = surface_of(image);
  // Being in the same directory keeps the rename within one file system, where it can replace an
  // existing file in one step.
  const std::string temporary = file.string() + ".tmp";
  const bool ok = cairo_surface_write_to_png(s, temporary.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  std::error_code ec;
  if (ok) std::filesystem::rename(temporary, file, ec);
  if (!ok || ec) {
    // Reusing `ec` loses nothing, as the outcome of this cleanup does not change the error
    // returned.
    std::filesystem::remove(temporary, ec);
    return Error("could not write " + file.string());
  }
  return {};
}

Status write_png(const Layer& root, Size canvas, double scale, const std::filesystem::path& file,
                 std::optional<double> at) {
  return write_png(paint_image(root, canvas, scale, at), file);
}

}  // namespace island::draw
