// bench/island: what drawing the island costs.
//
// 1. Building the view and laying it out for 500 sessions beside doing it for
//    50: at most 12x, so the view grows with the sessions and no faster.
// 2. Drawing a session list's layout through the layer tree (making the
//    item layers and painting them) beside Cairo drawing the same
//    rectangles, paths, pictures and Pango texts directly: at most 1.5x, so
//    the layers cost little beside the pixels.
//
// Medians of --runs runs (15 by default), the two legs of a row taken in
// turn; PASS or MISS per row. --png FOLDER also writes both legs' pictures
// of the list (layers.png, direct.png).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "menubar/island/draw/items.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/render.h"
#include "menubar/island/layout/layout.h"
#include "core/times.h"
#include "menubar/island/model/island.h"
#include "menubar/island/model/place.h"
#include "menubar/island/model/view.h"

namespace {

using island::layout::Item;
namespace draw = island::draw;
namespace layout = island::layout;

// Device pixels per layout unit. The kit and the Cairo surface both use it, so the cached pictures
// are made for the density they are drawn at.
constexpr double kScale = 2;

// A fixed place, used for every layout here, so the figures do not depend on the screen of the
// machine that runs them.
island::Place housing() {
  island::Place p;
  p.width = 185;
  p.height = 32;
  p.center_x = 756;
  p.top = 982;
  return p;
}

// Six rows whose fields vary with the index, so the drawing meets different cases: rows 0, 2 and 4
// are busy, row 1 wants attention, rows 2 and 5 have no detail, and row 4 alone has progress, 2 of
// 5.
island::model::View list_view() {
  island::model::View::List list;
  const char* titles[] = {"Fix the failing checkout test", "Migrate the settings reader",
                          "Explain the flaky login spec", "Tidy the release notes", "Port the sampler to C++",
                          "Answer the review on totals"};
  for (int i = 0; i < 6; ++i) {
    island::model::Row row;
    row.id = proto::SessionId{};
    // The ids are otherwise all zero; the index in the last byte keeps the six rows distinct.
    row.id->bytes[15] = static_cast<std::uint8_t>(i);
    row.agent = i % 3 == 0 ? proto::AgentKind::Codex : proto::AgentKind::Claude;
    row.title = titles[i];
    row.busy = i % 2 == 0;
    row.attention = i == 1;
    row.stop = row.busy;
    if (i % 3 != 2) row.detail = "Reading the totals module before changing anything in it";
    row.time = std::to_string(i + 1) + " min";
    if (i == 4) row.progress = std::pair<std::uint32_t, std::uint32_t>{2, 5};
    list.rows.push_back(std::move(row));
  }
  list.at_sea = 3;
  island::model::View view;
  view.value = std::move(list);
  return view;
}

// Session `i` depends only on `i` and `now`, so the first 50 of the 500 sessions equal the 50 of
// the smaller leg. The index goes into the last two id bytes, high byte first: 499 gives 1 and
// 243. Ids stay distinct up to 65,536 sessions.
proto::SessionInfo session(std::size_t i, std::uint64_t now) {
  proto::SessionInfo s;
  s.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
  s.id.bytes[15] = static_cast<std::uint8_t>(i);
  s.agent.kind = i % 3 == 0 ? proto::AgentKind::Codex : proto::AgentKind::Claude;
  // At most 40 different projects: 50 sessions put two in ten of them, and 500 put 12 or 13 in
  // each.
  s.project = "/home/user/work/project-" + std::to_string(i % 40);
  s.cwd = s.project;
  s.name = "task " + std::to_string(i);
  s.last_message = "Reading the test output and the order totals module before changing anything.";
  s.status = i % 4 == 0 ? proto::Status::Working : proto::Status::Idle;
  // Spreads the status times over 0 to 49 minutes back; session 73 gets 23 minutes.
  s.status_since = now - 60'000 * (i % 50);
  return s;
}

// The opened list over `count` sessions: its view, then its layout.
double view_and_layout(int runs, std::size_t count, const island::Place& place, const layout::Measure& measure) {
  // Read once and passed to every later step, so all runs build the view for the same moment.
  const std::uint64_t now = times::now_ms();
  island::model::Island model;
  std::vector<proto::SessionInfo> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back(session(i, now));
  // Filling and refreshing the model stays outside the timed body; only the view and its layout
  // are measured.
  model.replace(std::move(list), now);
  model.openness = island::model::Openness::Pinned;
  model.refresh(now);
  return harness::median_seconds(runs, [&] {
    const island::model::View view = model.view(now);
    // A run without a layout would have skipped the work and counted as a fast one, so it ends the
    // program instead.
    if (!layout::layout(view, place, measure)) std::abort();
  });
}

// The direct leg: Cairo and Pango on their own, the items' geometry and the
// kit's cached pictures, nothing in between.
struct Direct {
  // One Pango layout serves every text, so `words` has to set font, text, width and alignment anew
  // on each call. The destructor gives up the reference.
  PangoLayout* text;
  explicit Direct(cairo_t* cr) : text(pango_cairo_create_layout(cr)) {}
  ~Direct() { g_object_unref(text); }

  void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    // A corner can't exceed half the shorter side, or the arcs would overlap: a 100 by 10 box
    // asked for radius 6 gets 5.
    r = std::min({r, w / 2, h / 2});
    // Without a new sub-path Cairo would draw a line from the last current point to the first arc.
    // The arcs then run clockwise from the top right, and Cairo adds the straight sides between
    // them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  }
  void set(cairo_t* cr, const draw::Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }
  void words(cairo_t* cr, const std::string& s, layout::Font font, const draw::Colour& c, double x, double y,
             double w, PangoAlignment align) {
    PangoFontDescription* d = pango_font_description_from_string(draw::font_face(font));
    // An absolute size is in drawing units, not points, so the text doesn't change with the font
    // resolution. Pango counts in 1/PANGO_SCALE of a unit.
    pango_font_description_set_absolute_size(d, draw::font_size(font) * PANGO_SCALE);
    pango_layout_set_font_description(text, d);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(d);
    pango_layout_set_text(text, s.data(), static_cast<int>(s.size()));
    // The ellipsis and the alignment both work against this width; without it a long title would
    // run on past its box.
    pango_layout_set_width(text, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_ellipsize(text, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(text, align);
    set(cr, c);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, text);
  }
  void picture(cairo_t* cr, const draw::ImageRef& img, double x, double y, double w, double h) {
    if (!img) return;
    // Wraps the kit's pixels without copying them, so `img` must stay alive until the surface is
    // destroyed below. The cast only meets Cairo's signature: the surface is a source here and is
    // never drawn on.
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(img->pixels.data())), CAIRO_FORMAT_ARGB32,
        img->width, img->height, img->width * 4);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Fits the picture to the asked size: 52 pixels drawn 26 units wide scale by 0.5, which on the
    // 2x surface is one picture pixel per device pixel.
    cairo_scale(cr, w / img->width, h / img->height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
  // Strokes the fraction `end` of a circle, clockwise from the top: 1 closes it, 0.3 covers 108
  // degrees. The width alone sets the circle, so the box is taken as square.
  void ring(cairo_t* cr, const layout::Rect& r, const draw::Colour& c, double end) {
    const double lw = r.w > 24 ? 2 : 1.6;
    cairo_set_line_width(cr, lw);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, c);
    // Cairo's save and restore don't cover the path, so a point left by an earlier text would
    // otherwise be joined to the arc.
    cairo_new_path(cr);
    // Half the line width comes off the radius, which keeps the stroke inside the box.
    cairo_arc(cr, r.x + r.w / 2, r.y + r.w / 2, r.w / 2 - lw / 2, -M_PI / 2, -M_PI / 2 + 2 * M_PI * end);
    cairo_stroke(cr);
  }

  void item(cairo_t* cr, draw::Kit& kit, const Item& it, double left) {
    // Paired with the restore at the end, this undoes the shift by `left` and also the agent
    // tile's clip, which would otherwise cut off every later item.
    cairo_save(cr);
    cairo_translate(cr, left, 0);
    if (const auto* t = it.get_if<Item::Text>()) {
      words(cr, t->text, t->font, draw::ink(t->ink), t->rect.x, t->rect.y, t->rect.w,
            t->align == layout::Align::Left ? PANGO_ALIGN_LEFT
            : t->align == layout::Align::Right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_CENTER);
    } else if (const auto* a = it.get_if<Item::Agent>()) {
      rounded(cr, a->rect.x, a->rect.y, a->rect.w, a->rect.h, std::round(a->rect.w * 0.26));
      cairo_clip(cr);
      // The name has to match the one the kit stored the tile under. A picture that isn't there
      // draws nothing, since `picture` returns on null.
      picture(cr, kit.cached("logo-" + std::string(proto::enum_name(a->kind)) + "-" + draw::shortest(a->rect.w)),
              a->rect.x, a->rect.y, a->rect.w, a->rect.h);
    } else if (const auto* r = it.get_if<Item::Ring>()) {
      if (r->alert) {
        ring(cr, r->rect, draw::ink(layout::Ink::Amber), 1);
      } else {
        // A faint full track goes down first, then the arc over it. Known progress wins over
        // spinning, which shows a fixed 0.3 of the circle.
        ring(cr, r->rect, draw::Colour::white(0.14), 1);
        if (r->progress) ring(cr, r->rect, draw::Colour::white(0.92), *r->progress);
        else if (r->spinning) ring(cr, r->rect, draw::Colour::white(0.85), 0.3);
      }
    } else if (const auto* b = it.get_if<Item::Button>()) {
      rounded(cr, b->rect.x, b->rect.y, b->rect.w, b->rect.h, b->rect.h / 2);
      set(cr, draw::Colour::white(b->primary ? 0.95 : 0.13));
      cairo_fill(cr);
      // The label is centred by its measured width: 50 in an 80-wide button starts 15 in. The 2
      // extra units given to `words` keep rounding from turning its end into an ellipsis.
      const double lw = kit.measure(b->label, layout::Font::Body);
      words(cr, b->label, layout::Font::Body, b->primary ? draw::Colour::black(0.9) : draw::Colour::white(0.94),
            b->rect.x + (b->rect.w - lw) / 2, b->rect.y + 6, lw + 2, PANGO_ALIGN_LEFT);
    } else if (const auto* s = it.get_if<Item::Symbol>()) {
      cairo_arc(cr, s->rect.x + s->rect.w / 2, s->rect.y + s->rect.h / 2, s->rect.w / 2, 0, 2 * M_PI);
      set(cr, draw::Colour::white(0.12));
      cairo_fill(cr);
      // The symbol takes half the disc's width, rounded to a whole unit, and is centred: a 25-wide
      // disc gives 13, set 6 in.
      const double d = std::round(s->rect.w / 2);
      picture(cr, kit.symbol(s->name, proto::enum_name(s->ink), draw::ink(s->ink), d), s->rect.x + (s->rect.w - d) / 2,
              s->rect.y + (s->rect.h - d) / 2, d, d);
    } else if (const auto* c = it.get_if<Item::Chip>()) {
      rounded(cr, c->rect.x, c->rect.y, c->rect.w, c->rect.h, 6);
      set(cr, draw::Colour::white(0.08));
      cairo_fill(cr);
    } else if (const auto* p = it.get_if<Item::Spot>()) {
      cairo_arc(cr, p->rect.x + p->rect.w / 2, p->rect.y + p->rect.h / 2, p->rect.w / 2, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, p->red / 255.0, p->green / 255.0, p->blue / 255.0);
      cairo_fill(cr);
    } else if (const auto* n = it.get_if<Item::Count>()) {
      words(cr, n->text, layout::Font::Mono, draw::Colour::white(0.86), n->rect.x, n->rect.y, n->rect.w,
            PANGO_ALIGN_CENTER);
    }
    cairo_restore(cr);
  }

  // The island's shape, then every item shown while no row is hovered.
  void paint(cairo_t* cr, draw::Kit& kit, const layout::Layout& l, double left) {
    cairo_save(cr);
    cairo_translate(cr, left, 0);
    cairo_new_path(cr);
    for (const layout::PathOp& op : layout::outline(l.width, l.height, l.radius)) {
      if (const auto* m = std::get_if<layout::PathOp::MoveTo>(&op.value)) cairo_move_to(cr, m->x, m->y);
      else if (const auto* ln = std::get_if<layout::PathOp::LineTo>(&op.value)) cairo_line_to(cr, ln->x, ln->y);
      else if (const auto* c = std::get_if<layout::PathOp::CurveTo>(&op.value))
        cairo_curve_to(cr, c->c1x, c->c1y, c->c2x, c->c2y, c->x, c->y);
      else cairo_close_path(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_restore(cr);
    for (const Item& it : l.items) {
      const Item* at = &it;
      bool shown = true;
      // Hover wrappers can nest, so this walks down to the item inside. One wrapper with `show`
      // set is enough to hide it, since that part appears only on hover.
      while (const auto* h = at->get_if<Item::Hover>()) {
        shown = shown && !h->show;
        at = h->item.get();
      }
      if (shown) item(cr, kit, *at, left);
    }
  }
};

// The tree leg: the island's shape and the content layer, painted.
void through_layers(cairo_t* cr, draw::Kit& kit, const layout::Layout& l, const layout::Canvas& canvas) {
  // Builds the whole tree anew on each call, so a timed run pays for making the layers as well as
  // painting them.
  draw::LayerRef root = draw::Layer::make("root");
  root->set_frame({0, 0, canvas.width, canvas.height});
  draw::LayerRef fill = draw::Layer::make("fill");
  fill->set_frame({0, 0, canvas.width, canvas.height});
  draw::Shape shape;
  shape.path = draw::path(layout::outline(l.width, l.height, l.radius), canvas.left, canvas.height);
  shape.fill = draw::Colour::black(1);
  fill->shape = std::move(shape);
  root->add_sublayer(fill);
  root->add_sublayer(draw::content_layer(kit, l, false, canvas.left, canvas.height, canvas.width).layer);
  draw::paint(cr, *root, canvas.height);
}

// Times both legs on one surface and prints their row. Returns the layer leg's median; an empty
// `png` writes no pictures.
double drawing_row(int runs, const layout::Layout& l, draw::Kit& kit, const std::string& png) {
  const layout::Canvas canvas = layout::canvas_for(l);
  const int w = static_cast<int>(canvas.width * kScale), h = static_cast<int>(canvas.height * kScale);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  // Made after the scale is set, because the Pango layout takes the context's transformation when
  // it is created.
  Direct direct(cr);
  auto clear = [&] {
    cairo_save(cr);
    // Clearing makes every pixel transparent, so no run blends over the one before. The restore
    // brings back the normal operator for the drawing that follows.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  };
  // Both legs find the tiles and symbols in the kit's cache.
  through_layers(cr, kit, l, canvas);
  const harness::Medians m = harness::alternating_medians(
      runs,
      [&] {
        clear();
        through_layers(cr, kit, l, canvas);
        // Finishes any pending drawing inside the timed body, so its cost falls on the leg that
        // caused it; the direct leg does the same.
        cairo_surface_flush(surface);
      },
      [&] {
        clear();
        direct.paint(cr, kit, l, canvas.left);
        cairo_surface_flush(surface);
      });
  if (!png.empty()) {
    // Both legs' last pictures, to see that they draw the same island.
    clear();
    through_layers(cr, kit, l, canvas);
    cairo_surface_write_to_png(surface, (png + "/layers.png").c_str());
    clear();
    direct.paint(cr, kit, l, canvas.left);
    cairo_surface_write_to_png(surface, (png + "/direct.png").c_str());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  harness::time_row("drawing a list through the layer tree vs Cairo directly", m.ours, m.floor, 1.5);
  return m.ours;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::string png;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }},
                             {"--png", [&](const std::string& v) { png = v; }}},
                            "island_bench [--runs N] [--png FOLDER]")) {
    return 2;
  }
  std::printf("island: views, layouts and drawing (medians of %d runs)\n", runs);
  draw::Kit kit(kScale);
  // Holds the kit by reference, so the kit must outlive it. Layouts are thus measured with the
  // same kit that draws them.
  const layout::Measure measure = [&](std::string_view text, layout::Font font) { return kit.measure(text, font); };
  // The floor for the next row: if 50 sessions take 1 ms, 500 may take up to 12 ms.
  const double few = view_and_layout(runs, 50, housing(), measure);
  harness::time_row("the opened list's view and layout over 500 sessions vs 50",
                    view_and_layout(runs, 500, housing(), measure), few, 12.0);
  const std::optional<layout::Layout> l = layout::layout(list_view(), housing(), measure);
  if (!l) {
    std::fprintf(stderr, "island_bench: the list view gave no layout\n");
    return 1;
  }
  drawing_row(runs, *l, kit, png);
  // The rows' verdicts don't reach the exit status: 0 means the benchmark ran to its end, not that
  // the targets were met.
  return 0;
}
