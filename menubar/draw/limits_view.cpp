/*
 * Measures and paints the usage-limits section with Pango and Cairo. walk() places the elements,
 * using measure for text widths, and hands each one to a callback: Painter draws those that belong
 * to its pass, while Section::fit only collects the height, the spinner places and the spoken
 * text. Measuring and drawing both use 72 dots per inch and the same font descriptions, so texts
 * take the room they were given. A Section keeps its own copy of the readings, and drawing uses
 * that copy until update accepts new ones.
 */
#include "menubar/draw/limits_view.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace limits {
namespace {

// The system fonts' stand-ins, at 72 dots per inch so that a point is one
// unit of the drawing.
const char* font_description(Font font) {
  switch (font) {
    case Font::Name: return "DejaVu Sans Medium 13";
    case Font::Body: return "DejaVu Sans 11";
    // DejaVu Sans draws every digit the same width, as a monospaced-digit
    // font does.
    case Font::Amount: return "DejaVu Sans Medium 11";
    case Font::Plan: return "DejaVu Sans Medium 10";
    case Font::Header: return "DejaVu Sans Semi-Bold 11";
    // Shares the 13-point fallback below with a value outside the enum.
    case Font::Menu: break;
  }
  return "DejaVu Sans 13";
}

struct FontDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

// One layout per thread over a 1 x 1 surface, for measuring; drawing makes
// its own on the target.
struct Measurer {
  // The order of these members matters: the context needs the surface and the layout needs the
  // context. The destructor releases them in reverse.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  std::unique_ptr<PangoFontDescription, FontDeleter> fonts[6];

  Measurer() {
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
    // The resolution was set after the layout was made, so the layout has to be told to drop what
    // it worked out before.
    pango_layout_context_changed(layout);
    // The slot number is the Font's own value. Another font needs a larger array here and a new
    // bound in font(), which otherwise maps it to slot 5.
    for (int i = 0; i < 6; ++i) fonts[i].reset(pango_font_description_from_string(font_description(Font(i))));
  }
  ~Measurer() {
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;

  const PangoFontDescription* font(Font f) const { return fonts[std::min<int>(static_cast<int>(f), 5)].get(); }

  // The logical size of one line of `text`, in points.
  std::pair<double, double> size(const std::string& text, Font f) {
    pango_layout_set_font_description(layout, font(f));
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Pango counts in units of 1/PANGO_SCALE: with a scale of 1024, a width of 20480 is 20 points.
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
  }
};

Measurer& measurer() {
  // Built at a thread's first use and kept until it ends, since a Pango layout must not be used by
  // two threads at once.
  thread_local Measurer m;
  return m;
}

void set(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limits the radius to half the shorter side so that the corner arcs cannot overlap: a 6 x 20
  // box asked for 8 gets 3.
  r = std::min({r, w / 2, h / 2});
  // Starts without a current point, so no line runs in from an earlier path. Cairo then joins the
  // four corner arcs with the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The letter marks of the providers that have a logo: a round mark with the
// provider's initial cut out of it.
void logo(cairo_t* cr, proto::AgentKind agent, const Rect& r, const Colour& colour) {
  const char* letter = agent == proto::AgentKind::Claude  ? "C"
                       : agent == proto::AgentKind::Codex ? "X"
                       : agent == proto::AgentKind::Antigravity ? "A"
                                                                : nullptr;
  if (letter == nullptr) return;
  // The group is a layer of its own, so clearing the letter cuts only the mark and not what is
  // already painted behind it. Popping the group also brings back the operator in force before it.
  cairo_push_group(cr);
  set(cr, colour);
  cairo_new_path(cr);
  cairo_arc(cr, r.x + r.w / 2, r.y + r.h / 2, std::min(r.w, r.h) / 2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_from_string("DejaVu Sans Bold 8"));
  pango_layout_set_font_description(layout, font.get());
  pango_layout_set_text(layout, letter, -1);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  // Centres the letter by its ink and not by its line box, whose side bearings and descent would
  // push it off the middle.
  cairo_move_to(cr, r.x + r.w / 2 - (ink.x + ink.width / 2.0) / PANGO_SCALE,
                r.y + r.h / 2 - (ink.y + ink.height / 2.0) / PANGO_SCALE);
  pango_cairo_show_layout(cr, layout);
  cairo_new_path(cr);
  g_object_unref(layout);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
}

// The bar's fill colour by tone: secondary for 0 and 1, tertiary for 2,
// else the tone's own.
const Colour& fill_colour(Tone tone, const Palette& p) {
  switch (tone) {
    case Tone::Label:
    case Tone::Secondary: return p.tones[1];
    default: return p.tones[static_cast<int>(tone)];
  }
}

// Gives each tone exactly one pass, so a text or a bar's fill is painted once over the two passes.
int pass_of(Tone tone) { return tone == Tone::Orange || tone == Tone::Red ? 1 : 0; }

struct Painter {
  cairo_t* cr;
  const Palette& palette;
  int pass;

  void operator()(const element::Icon& e) const {
    if (pass == 0) logo(cr, e.agent, e.rect, palette.tones[0]);
  }
  void operator()(const element::Text& e) const {
    if (pass_of(e.tone) == pass) text(cr, e.text, e.font, palette.tones[static_cast<int>(e.tone)], e.right, e.x,
                                      e.centre_y, e.width);
  }
  void operator()(const element::Pill& e) const {
    if (pass != 0) return;
    const Rect& r = e.rect;
    rounded(cr, r.x, r.y, r.w, r.h, std::min(r.w, r.h) / 2);
    set(cr, palette.quaternary);
    cairo_fill(cr);
    // Centred: a box of the pill's width, the text's own width inside it.
    const double w = measure(e.text, Font::Plan);
    // The extra unit of width keeps rounding from cutting a text that fits. A 30-wide text in a
    // 40-wide pill starts 5 in and gets a box of 31.
    text(cr, e.text, Font::Plan, palette.tones[1], false, r.x + std::max(0.0, (r.w - w) / 2), r.y + r.h / 2,
         std::min(w + 1, r.w));
  }
  void operator()(const element::Bar& e) const {
    // The track belongs to the base even under an orange or red fill, which follows in the tint
    // pass and so lies on top.
    if (pass == 0) {
      rounded(cr, e.x, e.y, e.width, e.height, std::min(e.width, e.height) / 2);
      set(cr, palette.quaternary);
      cairo_fill(cr);
    }
    if (e.fraction > 0 && pass_of(e.tone) == pass) {
      // The fill is at least as wide as it is high, so a small share still shows as a round dot:
      // 1% of a 200 x 4 bar would be 2 wide and becomes 4. A fraction of zero draws no fill.
      const double w = std::max(e.width * e.fraction, e.height);
      rounded(cr, e.x, e.y, w, e.height, std::min(w, e.height) / 2);
      set(cr, fill_colour(e.tone, palette));
      cairo_fill(cr);
    }
  }
  void operator()(const element::Spinner& e) const {
    // A tray shows a still picture: the spinner is drawn as the ring a
    // spinning indicator shows, its head a darker arc.
    if (pass != 0) return;
    // The radius is one unit short of the edge, which leaves room for the outer half (0.75) of the
    // 1.5-wide stroke.
    const double cx = e.rect.x + e.rect.w / 2, cy = e.rect.y + e.rect.h / 2, r = std::min(e.rect.w, e.rect.h) / 2 - 1;
    cairo_set_line_width(cr, 1.5);
    set(cr, palette.quaternary);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    set(cr, palette.tones[1]);
    // Runs clockwise from the top through 135 degrees.
    cairo_arc(cr, cx, cy, r, -M_PI / 2, M_PI / 4);
    cairo_stroke(cr);
  }
};

}  // namespace

const Palette& light() {
  // The tones stand in the order of the Tone values, because the painter uses a tone as an index.
  // The same holds for the dark palette.
  static const Palette p{
      {{0, 0, 0, 0.85}, {0, 0, 0, 0.5}, {0, 0, 0, 0.26}, {1, 0.584, 0, 1}, {1, 0.231, 0.188, 1}},
      {0, 0, 0, 0.1},
      {0.925, 0.925, 0.925, 1},
      {1, 1, 1, 1},
      {0, 0, 0, 0.85},
      {0.8, 0.8, 0.8, 1},
      {0, 0, 0, 0.1},
  };
  return p;
}

const Palette& dark() {
  static const Palette p{
      {{1, 1, 1, 0.85}, {1, 1, 1, 0.55}, {1, 1, 1, 0.25}, {1, 0.624, 0.039, 1}, {1, 0.271, 0.227, 1}},
      {1, 1, 1, 0.1},
      {0.196, 0.196, 0.196, 1},
      {0.118, 0.118, 0.118, 1},
      {1, 1, 1, 0.85},
      {0.114, 0.114, 0.114, 1},
      {1, 1, 1, 0.1},
  };
  return p;
}

double measure(const std::string& text, Font font) { return measurer().size(text, font).first; }

double line_height(Font font) { return measurer().size("Ag", font).second; }

void text(cairo_t* cr, const std::string& s, Font font, const Colour& colour, bool right, double x, double centre_y,
          double width) {
  // Pango takes a negative width as no limit, so a box without room must stop here or its text
  // would run on unbounded.
  if (width <= 0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  pango_layout_set_font_description(layout, measurer().font(font));
  pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
  // Keeps line breaks in the text from starting a second line.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  // Uses the font's line height and not this text's own, so texts of one font line up. With a
  // height of 12.8, rounded up to 13, a centre of 20 puts the top at 13.5.
  const double h = std::ceil(line_height(font));
  set(cr, colour);
  cairo_move_to(cr, x, centre_y - h / 2);
  pango_cairo_show_layout(cr, layout);
  // The move leaves a current point, which the next arc would join.
  cairo_new_path(cr);
  g_object_unref(layout);
}

void draw_pass(cairo_t* cr, const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, double width,
               const Palette& palette, int pass) {
  const Painter painter{cr, palette, pass};
  // Every pass walks the whole section with the same inputs, so both passes place the elements
  // identically.
  walk(providers, now, [&](Element e) { std::visit(painter, e); }, width, measure);
}

Section::Section(std::vector<proto::ProviderLimits> providers, std::uint64_t now, std::uint64_t revision, double width)
    : providers_(std::move(providers)), now_(now), revision_(revision), minute_(now / 60000), width_(width) {
  fit();
}

bool Section::update(const std::vector<proto::ProviderLimits>& providers, std::uint64_t revision, std::uint64_t now) {
  // `now` is in milliseconds: going from 119999 to 120000 moves from minute 1 to 2 and refits even
  // at the same revision. Within one minute, different readings under an unchanged revision are
  // ignored, so the caller must change the revision with them.
  if (revision == revision_ && now / 60000 == minute_) return false;
  providers_ = providers;
  now_ = now;
  revision_ = revision;
  minute_ = now / 60000;
  fit();
  return true;
}

void Section::fit() {
  std::vector<Rect> spinners;
  std::string spoken;
  auto say = [&](const std::string& s) {
    if (!spoken.empty()) spoken += ", ";
    spoken += s;
  };
  // Bars and icons add nothing to the spoken text. Spinners and text are gathered in fresh locals,
  // so a refit does not pile onto the last one.
  height_ = walk(providers_, now_, [&](Element e) {
    if (const auto* s = std::get_if<element::Spinner>(&e)) spinners.push_back(s->rect);
    else if (const auto* t = std::get_if<element::Text>(&e)) say(t->text);
    else if (const auto* p = std::get_if<element::Pill>(&e)) say(p->text);
  }, width_, measure);
  spinners_ = std::move(spinners);
  spoken_ = std::move(spoken);
}

void Section::draw(cairo_t* cr, const Palette& palette) const {
  // The base goes first, since the tint has to lie over the bar tracks.
  draw_pass(cr, providers_, now_, width_, palette, 0);
  draw_pass(cr, providers_, now_, width_, palette, 1);
}

}  // namespace limits
