/*
 * Keeps the state of drawing over a screenshot: the finished marks, one draft being dragged and
 * one open text. A press starts a draft or a text, dragging moves the draft's end, and the release
 * hands it to add, where committed text ends up too. A blurred area is pixelated once when added
 * and stored in blurred_ under its mark's index, so marks_ and blurred_ must change together.
 * Canvas points have y up, and draw turns them over for Cairo.
 */
#include "desktop-helper/canvas.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "desktop-helper/pill.h"
#include "desktop-helper/platform/linux/cairo_lib.h"

namespace canvas {
namespace {

// The surface borrows the picture's pixels, so the picture must outlive it and keep its buffer in
// place.
cairo_surface_t* surface_of(const images::Picture& p) {
  return cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(p.pixels.data()),
                                             p.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, p.w, p.h, p.stride);
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Canvas::Canvas(images::Picture image) : image_(std::move(image)) {}

void Canvas::set_bounds(double w, double h, double backing_scale) {
  w_ = w;
  h_ = h;
  scale_ = backing_scale;
}

geometry::Rect Canvas::image_rect() const {
  const double aw = std::max(0.0, w_ - 2 * kMargin), ah = std::max(0.0, h_ - 2 * kMargin);
  if (image_.w < 1 || image_.h < 1) return {kMargin, kMargin, 0, 0};
  // Caps the size at one image pixel per screen pixel, so a small picture is not blown up. An
  // unknown scale counts as 2.
  const double per_pixel = scale_ > 0 ? 1 / scale_ : 0.5;
  const double s = std::min({aw / image_.w, ah / image_.h, per_pixel});
  const double rw = std::round(s * image_.w), rh = std::round(s * image_.h);
  // A 2000×1000 image on a 1024×724 canvas at scale 2 gets s = 0.5 and lands at (12, 112),
  // 1000×500.
  return {std::round(kMargin + (aw - rw) / 2), std::round(kMargin + (ah - rh) / 2), rw, rh};
}

geometry::Point Canvas::to_image(geometry::Point p) const {
  const geometry::Rect r = image_rect();
  if (r.w <= 0) return {0, 0};
  const double k = image_.w / r.w;
  return {std::clamp((p.x - r.x) * k, 0.0, double(image_.w)), std::clamp((p.y - r.y) * k, 0.0, double(image_.h))};
}

void Canvas::add(annotate::Mark mark) {
  if (!mark.worth_keeping()) return;
  marks_.push_back(std::move(mark));
  const annotate::Mark& added = marks_.back();
  if (added.kind == annotate::Kind::Blur) {
    if (std::optional<images::Picture> p = annotate::pixelate(image_, added.rect()))
      blurred_[marks_.size() - 1] = std::move(*p);
  }
  changed();
}

void Canvas::undo() {
  if (marks_.empty()) return;
  // Erased while size() - 1 still names the last mark; left behind, the entry would sit under the
  // index the next mark takes.
  blurred_.erase(marks_.size() - 1);
  marks_.pop_back();
  changed();
}

void Canvas::commit_typing() {
  if (!typing_) return;
  Typing open = std::move(*typing_);
  // Closed before add runs, so the changed callback already finds no open text.
  typing_.reset();
  if (blank(open.text)) return;
  annotate::Mark mark;
  mark.kind = annotate::Kind::Text;
  mark.a = mark.b = open.at;
  mark.text = std::move(open.text);
  add(std::move(mark));
}

std::optional<images::Picture> Canvas::composed() {
  // Text still being typed becomes a mark first, or it would be absent from the result.
  commit_typing();
  return annotate::compose(image_, marks_, blurred_);
}

double Canvas::typing_size() const {
  const geometry::Rect r = image_rect();
  const double k = image_.w > 0 ? r.w / image_.w : 0;
  // Follows the scale of the shown image, so typed text looks as large as its finished mark, but
  // stays at 13 or more to be readable.
  return std::max(k * annotate::font_size(image_.w, image_.h), 13.0);
}

void Canvas::mouse_down(geometry::Point v) {
  // A press with any tool first finishes the text that was open.
  commit_typing();
  const geometry::Point p = to_image(v);
  if (tool == annotate::Kind::Text) {
    typing_ = Typing{std::string(), p, v};
    return;
  }
  draft_ = annotate::Mark{tool, p, p, std::string()};
}

void Canvas::mouse_dragged(geometry::Point v) {
  if (draft_) draft_->b = to_image(v);
}

void Canvas::mouse_up() {
  if (!draft_) return;
  annotate::Mark done = std::move(*draft_);
  // Cleared before add calls changed, so a redraw from there does not show the mark twice.
  draft_.reset();
  add(std::move(done));
}

void Canvas::type(const std::string& text) {
  if (typing_) typing_->text += text;
}

void Canvas::backspace() {
  if (!typing_ || typing_->text.empty()) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so a whole character goes: "é" is C3 A9
  // and loses both.
  std::string& t = typing_->text;
  std::size_t cut = t.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  t.erase(cut);
}

void Canvas::draw(cairo_t* cr) const {
  if (cr == nullptr || image_.w < 1 || image_.h < 1) return;
  const geometry::Rect r = image_rect();
  if (r.w <= 0 || r.h <= 0) return;
  // Cairo's rows go down: the image rectangle's top edge in this space.
  const double top = h_ - r.y - r.h;
  cairo_save(cr);
  // A soft shadow under the picture.
  for (int i = 6; i >= 1; --i) {
    // Six nested shapes overlap, so the shadow is darkest beside the picture and fades outwards.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35 / 6);
    pill::rounded_path(cr, r.x - i, top + 2 - i, r.w + 2 * i, r.h + 2 * i, i);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, r.x, top, r.w, r.h);
  cairo_clip(cr);
  cairo_translate(cr, r.x, top);
  // From here to the restore, one unit is one image pixel, and the clip keeps marks inside the
  // picture.
  cairo_scale(cr, r.w / image_.w, r.h / image_.h);
  cairo_surface_t* s = surface_of(image_);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_surface_destroy(s);
  // Drawn from copies, so the draft can appear as the last mark without being committed.
  std::vector<annotate::Mark> marks = marks_;
  annotate::Blurred blurred = blurred_;
  if (draft_) {
    marks.push_back(*draft_);
    if (draft_->kind == annotate::Kind::Blur && draft_->worth_keeping()) {
      if (std::optional<images::Picture> p = annotate::pixelate(image_, draft_->rect()))
        blurred[marks.size() - 1] = std::move(*p);
    }
  }
  annotate::draw(marks, blurred, cr, image_.w, image_.h);
  cairo_restore(cr);

  if (typing_) {
    // The open text, in the marks' red, with its caret.
    const double size = typing_size();
    cairo_save(cr);
    cairo_select_font_face(cr, pill::kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_font_extents_t f{};
    cairo_font_extents(cr, &f);
    const double x = typing_->view.x, y = h_ - typing_->view.y;
    cairo_text_extents_t e{};
    // A pale placeholder stands in for empty text, with the caret at its start.
    const std::string shown = typing_->text.empty() ? std::string("Texto") : typing_->text;
    cairo_text_extents(cr, shown.c_str(), &e);
    cairo_set_source_rgba(cr, 1.0, 0.23, 0.19, typing_->text.empty() ? 0.45 : 1.0);
    cairo_move_to(cr, x, y + f.ascent);
    cairo_show_text(cr, shown.c_str());
    const double caret = typing_->text.empty() ? x : x + e.x_advance;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, caret, y, 1.5, f.ascent + f.descent);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

}  // namespace canvas
