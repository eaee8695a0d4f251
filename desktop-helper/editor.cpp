/*
 * Lays out, paints and runs a window with an image canvas, tool pills and a bottom row for a
 * comment. Keys and mouse events are routed by what is open, focused or held at that moment.
 * layout() sets the frames that draw() paints and the mouse methods test against, so it has to run
 * after a change of size or of a pill's title. Copying, sending and cancelling meet in finish(),
 * which passes the outcome to `done` and ignores later attempts.
 */
#include "desktop-helper/editor.h"

#include <algorithm>
#include <cmath>

#include "desktop-helper/platform/linux/cairo_lib.h"
#include "desktop-helper/text.h"

namespace editor {
namespace {

constexpr double kRowTop = 30;
constexpr double kToolsLeft = 84;  // room for the window's own buttons
constexpr double kSide = 14;
constexpr double kGap = 4;
constexpr double kPlateMin = 220;
constexpr double kDestinationMax = 240;
constexpr double kSmall = 32;  // the microphone and undo
constexpr double kMenuRow = 24;

std::string trimmed(const std::string& text) { return std::string(helper_text::trim(text)); }

// A context to measure texts with, for as long as it lives.
struct Measure {
  // Declared before `cr`, whose initializer needs the surface; the destructor releases them in the
  // opposite order.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~Measure() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void set(cairo_t* cr, const pill::Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

geometry::Rect window_frame(const images::Picture& image, const std::optional<geometry::Rect>& visible) {
  const geometry::Rect vf = visible.value_or(geometry::Rect{0, 0, 1440, 900});
  // The image at half its pixel size plus margins, but at least 680 by 440, with 86% of the screen
  // as a cap that wins over that minimum. On the 1440 by 900 default, a 2000 by 1200 image gives
  // 1024 by 724, placed at 208, 88.
  const double w = std::min(vf.w * 0.86, std::max(image.w * 0.5 + 24, 680.0));
  const double h = std::min(vf.h * 0.86, std::max(image.h * 0.5 + 24 + 100, 440.0));
  return {std::round(vf.x + (vf.w - w) / 2), std::round(vf.y + (vf.h - h) / 2), std::round(w), std::round(h)};
}

Editor::Editor(images::Picture image, std::vector<captures::Target> targets, std::shared_ptr<Voice> voice)
    : canvas_(std::move(image)), targets_(std::move(targets)), voice_(std::move(voice)) {
  // Keeps tools_ in the order of kTools; choose() pairs the two by index.
  for (const Tool& t : kTools) {
    auto p = std::make_unique<pill::Pill>(t.label, t.symbol, pill::Style::Plain,
                                          std::string(t.label) + " (" + t.key + ")");
    const annotate::Kind kind = t.kind;
    p->on_click = [this, kind] { choose(kind); };
    tools_.push_back(std::move(p));
  }
  tools_.front()->selected = true;
  undo_ = std::make_unique<pill::Pill>("", "arrow.uturn.backward", pill::Style::Plain, "Desfazer (Ctrl+Z)");
  undo_->on_click = [this] { undo_mark(); };
  mic_ = std::make_unique<pill::Pill>("", "mic.fill", pill::Style::Plain, "Segure para dizer o que fazer");
  mic_->hidden = !voice_;
  mic_->on_down = [this] {
    if (!voice_) return;
    // Each report carries the whole dictated text, so it is joined to this snapshot and not to the
    // current comment. With "fix" typed, the reports "the" and "the button" give "fix the" and
    // then "fix the button".
    voice_base_ = trimmed(comment_);
    // The callback writes comment_ through `this` without a lock, so it has to run on the editor's
    // thread and while the editor lives.
    const bool started = voice_->start([this](const std::string& text) {
      comment_ = voice_base_.empty() ? text : voice_base_ + " " + text;
    });
    if (!started) voice_base_.clear();
  };
  mic_->on_up = [this] {
    if (voice_) voice_->stop();
  };
  destination_ = std::make_unique<pill::Pill>("", std::nullopt, pill::Style::Plain, "Para onde vai");
  destination_->trailing = "▾";
  // With fewer than two targets there is nothing to choose.
  destination_->hidden = targets_.size() < 2;
  destination_->on_click = [this] { menu_open_ = !menu_open_; };
  set_destination_title();
  copy_ = std::make_unique<pill::Pill>("Copiar", std::nullopt, pill::Style::Plain, "Copiar a imagem (Ctrl+C)");
  copy_->on_click = [this] { copy_image(); };
  send_ = std::make_unique<pill::Pill>("Enviar", "paperplane.fill", pill::Style::Primary, "Enviar (↵)");
  send_->hidden = targets_.empty();
  send_->on_click = [this] { send_image(); };
  // Comes last because it reads every pill and the hidden flags set above.
  layout();
}

void Editor::set_destination_title() {
  destination_->title = "Para " + (targets_.empty() ? std::string() : targets_[target_].label);
}

// Hidden pills are included. The pointers are borrowed and stay good because the pills are not
// replaced after construction; mouse_down() keeps one in pressed_ until the release.
std::vector<pill::Pill*> Editor::pills() {
  std::vector<pill::Pill*> all;
  for (auto& t : tools_) all.push_back(t.get());
  for (pill::Pill* p : {undo_.get(), mic_.get(), destination_.get(), copy_.get(), send_.get()}) all.push_back(p);
  return all;
}

void Editor::resize(double w, double h) {
  w_ = std::max(w, 1.0);
  h_ = std::max(h, 1.0);
  layout();
}

// Adds up the fixed widths of the bottom row first, gives the plate what is left, then places the
// parts from left to right.
void Editor::layout() {
  Measure m;
  // The top row: the tools from the left, undo at the right end.
  double x = kToolsLeft;
  for (auto& t : tools_) {
    const double w = t->intrinsic_width(m.cr);
    t->frame = {x, kRowTop, w, pill::kHeight};
    x += w + 6;
  }
  undo_->frame = {w_ - kSide - kSmall, kRowTop, kSmall, pill::kHeight};
  // The bottom row: the comment plate takes the spare width.
  const double row_y = h_ - kSide - pill::kHeight;
  double fixed = 0;
  // Counts the visible parts, since n parts have n - 1 gaps of 8 between them.
  int shown = 1;  // the plate
  if (!mic_->hidden) fixed += kSmall, ++shown;
  double destination_w = 0;
  if (!destination_->hidden) {
    destination_w = std::min(destination_->intrinsic_width(m.cr), kDestinationMax);
    fixed += destination_w, ++shown;
  }
  const double copy_w = copy_->intrinsic_width(m.cr);
  fixed += copy_w, ++shown;
  const double send_w = send_->hidden ? 0 : send_->intrinsic_width(m.cr);
  if (!send_->hidden) fixed += send_w, ++shown;
  const double room = w_ - 2 * kSide;
  // At a width of 1000 the room is 972; five parts with 342 of fixed width leave 972 - 342 - 32 =
  // 598 for the plate.
  double plate_w = std::max(kPlateMin, room - fixed - 8 * (shown - 1));
  // A narrow window squeezes the destination first.
  if (!destination_->hidden && fixed + plate_w + 8 * (shown - 1) > room) {
    // The plate is at its minimum here, so the overflow comes off the destination. In a room of
    // 572, fixed widths of 432, a plate of 220 and gaps of 32 are 112 too wide, and a destination
    // of 240 shrinks to 128.
    destination_w = std::max(60.0, destination_w - (fixed + plate_w + 8 * (shown - 1) - room));
  }
  x = kSide;
  if (!mic_->hidden) {
    mic_->frame = {x, row_y, kSmall, pill::kHeight};
    x += kSmall + 8;
  }
  plate_ = {x, row_y, plate_w, pill::kHeight};
  x += plate_w + 8;
  if (!destination_->hidden) {
    destination_->frame = {x, row_y, destination_w, pill::kHeight};
    x += destination_w + 8;
  }
  copy_->frame = {x, row_y, copy_w, pill::kHeight};
  x += copy_w + 8;
  if (!send_->hidden) send_->frame = {x, row_y, send_w, pill::kHeight};
  // The canvas between the rows, the window's whole width.
  const double top = kRowTop + pill::kHeight + kGap;
  // A very short window gives the canvas no height instead of a negative one.
  canvas_frame_ = {0, top, w_, std::max(0.0, row_y - kGap - top)};
  canvas_.set_bounds(canvas_frame_.w, canvas_frame_.h, 1);
}

// The menu opens upward, 4 above the pill, with 4 of padding inside at both ends. With three
// targets and the pill at y 650, the panel spans 566 to 646 and the rows start at 570, 594 and
// 618. Painting and hit testing both use this, so they agree.
geometry::Rect Editor::menu_row(std::size_t i) const {
  const geometry::Rect b = destination_->frame;
  const double height = kMenuRow * double(targets_.size()) + 8;
  const double top = b.y - 4 - height;
  return {b.x, top + 4 + kMenuRow * double(i), std::max(b.w, 200.0), kMenuRow};
}

void Editor::draw(cairo_t* cr) {
  cairo_save(cr);
  set(cr, kBackground);
  // SOURCE replaces the old pixels, alpha included; OVER is put back so that the translucent fills
  // below blend.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  cairo_save(cr);
  // The clip keeps the drawing inside the canvas frame, and the translation gives the canvas its
  // own origin.
  cairo_rectangle(cr, canvas_frame_.x, canvas_frame_.y, canvas_frame_.w, canvas_frame_.h);
  cairo_clip(cr);
  cairo_translate(cr, canvas_frame_.x, canvas_frame_.y);
  canvas_.draw(cr);
  cairo_restore(cr);

  for (pill::Pill* p : pills()) p->draw(cr);

  // The comment plate and its field.
  cairo_set_source_rgba(cr, 1, 1, 1, editing_ ? 0.11 : 0.07);
  pill::rounded_path(cr, plate_.x + 0.5, plate_.y + 0.5, plate_.w - 1, plate_.h - 1, 7);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_rectangle(cr, plate_.x + 10, plate_.y, std::max(0.0, plate_.w - 20), plate_.h);
  cairo_clip(cr);
  cairo_select_font_face(cr, pill::kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_font_extents_t f{};
  cairo_font_extents(cr, &f);
  // Centres the font's ascent plus descent in the plate, so the line does not move with the
  // letters typed.
  const double baseline = plate_.y + (plate_.h - (f.ascent + f.descent)) / 2 + f.ascent;
  const std::string shown = comment_.empty() ? std::string(kPlaceholder) : comment_;
  cairo_text_extents_t e{};
  cairo_text_extents(cr, shown.c_str(), &e);
  // A text wider than the field shows its end while typed.
  const double room = plate_.w - 20;
  // A text 500 wide in a room of 400 moves left by 102, which puts the caret 2 inside the clip's
  // right edge, enough for its width of 1.5.
  const double shift = !comment_.empty() && editing_ && e.x_advance > room ? e.x_advance - room + 2 : 0;
  cairo_set_source_rgba(cr, 1, 1, 1, comment_.empty() ? 0.35 : 0.92);
  cairo_move_to(cr, plate_.x + 10 - shift, baseline);
  cairo_show_text(cr, shown.c_str());
  if (editing_) {
    // The placeholder has a width too, but the caret stays at the start while the comment is
    // empty.
    const double caret = plate_.x + 10 - shift + (comment_.empty() ? 0 : e.x_advance);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
    cairo_rectangle(cr, caret, baseline - f.ascent, 1.5, f.ascent + f.descent);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  // Painted last, as the open menu lies over the canvas and the pills.
  if (menu_open_ && !targets_.empty()) {
    const geometry::Rect first = menu_row(0);
    const double height = kMenuRow * double(targets_.size()) + 8;
    cairo_set_source_rgba(cr, 0.17, 0.17, 0.19, 0.98);
    pill::rounded_path(cr, first.x, first.y - 4, first.w, height, 6);
    cairo_fill(cr);
    cairo_select_font_face(cr, pill::kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const geometry::Rect r = menu_row(i);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
      if (i == target_) pill::draw_symbol(cr, "checkmark", r.x + 6, r.y + 5, 14);
      cairo_move_to(cr, r.x + 26, r.y + r.h / 2 + 5);
      cairo_show_text(cr, targets_[i].label.c_str());
    }
  }
  cairo_restore(cr);
}

void Editor::choose(annotate::Kind kind) {
  // Text still being typed is settled before the tool changes.
  canvas_.commit_typing();
  canvas_.tool = kind;
  for (std::size_t i = 0; i < tools_.size(); ++i) tools_[i]->selected = kTools[i].kind == kind;
}

void Editor::undo_mark() { canvas_.undo(); }

// The single way out. finished_ is set before `done` runs, so a closed() called from inside `done`
// returns at once and no second outcome is sent.
void Editor::finish(Outcome outcome) {
  if (finished_) return;
  finished_ = true;
  if (voice_) voice_->cancel();
  done(std::move(outcome));
}

void Editor::copy_image() {
  std::optional<images::Picture> image = canvas_.composed();
  // Without a composed image the editor stays open, and the user can try again or cancel.
  if (!image) return;
  finish(Outcome{Outcome::Kind::Copy, std::move(*image), std::string(), std::nullopt});
}

void Editor::send_image() {
  // Enter reaches this even when the send pill is hidden, so the empty list, which has no target
  // to index, is caught here.
  if (targets_.empty()) return;
  std::optional<images::Picture> image = canvas_.composed();
  if (!image) return;
  finish(Outcome{Outcome::Kind::Send, std::move(*image), trimmed(comment_), targets_[target_].id});
}

// A default Outcome is a cancel. After a copy or send this does nothing.
void Editor::closed() { finish(Outcome{}); }

// An index out of range closes the menu and keeps the current target.
void Editor::picked_destination(std::size_t index) {
  menu_open_ = false;
  if (index >= targets_.size()) return;
  target_ = index;
  set_destination_title();
  // The new title can change the pill's width, and the plate's with it.
  layout();
}

void Editor::fill(const std::vector<annotate::Mark>& marks, const std::string& comment) {
  for (const annotate::Mark& m : marks) canvas_.add(m);
  comment_ = comment;
}

// The first matching state takes the key: the comment field, then text being typed on the canvas,
// then the shortcuts. The first two report even keys they ignore as taken, so a letter typed there
// does not pick a tool.
bool Editor::key(const Key& k) {
  if (finished_) return false;
  const bool enter = k.name == "Return" || k.name == "KP_Enter";
  const bool plain = !k.shift && !k.ctrl && !k.alt && !k.super;
  if (editing_) {
    // The comment field has the keys: letters are typed, not tools.
    if (enter) {
      send_image();
    } else if (k.name == "Escape") {
      editing_ = false;
    } else if (k.name == "BackSpace") {
      // Removes one whole UTF-8 code point. For "né", bytes 6E C3 A9, the loop steps back over the
      // continuation byte A9, the next step drops C3, and erase(1) leaves "n". An empty comment
      // stays empty.
      std::size_t cut = comment_.size();
      while (cut > 0 && (static_cast<unsigned char>(comment_[cut - 1]) & 0xC0) == 0x80) --cut;
      if (cut > 0) --cut;
      comment_.erase(cut);
    } else if (!k.ctrl && !k.alt && !k.super && !k.text.empty() && static_cast<unsigned char>(k.text[0]) >= 0x20) {
      // Control characters are kept out by the 0x20 limit. The unsigned cast matters there: with a
      // signed char, the lead byte of an accented letter would be negative and be refused.
      comment_ += k.text;
    }
    return true;
  }
  if (canvas_.typing()) {
    // Here Enter and Escape only settle the text; sending or cancelling takes another press.
    if (enter || k.name == "Escape") {
      canvas_.commit_typing();
    } else if (k.name == "BackSpace") {
      canvas_.backspace();
    } else if (!k.ctrl && !k.alt && !k.super && !k.text.empty() && static_cast<unsigned char>(k.text[0]) >= 0x20) {
      canvas_.type(k.text);
    }
    return true;
  }
  const bool ctrl_alone = k.ctrl && !k.shift && !k.alt && !k.super;
  // Names longer than one character, such as "Return", become empty and so match no shortcut.
  std::string lower = k.name.size() == 1 ? std::string(1, char(std::tolower(static_cast<unsigned char>(k.name[0]))))
                                         : std::string();
  if (ctrl_alone && lower == "z") {
    canvas_.undo();
    return true;
  }
  if (ctrl_alone && lower == "c") {
    copy_image();
    return true;
  }
  if (enter && plain) {
    send_image();
    return true;
  }
  if (k.name == "Escape" && plain) {
    // The first Escape closes an open menu, the next one cancels the editor.
    if (menu_open_) {
      menu_open_ = false;
      return true;
    }
    finish(Outcome{});
    return true;
  }
  // Shift is allowed, so "s" and "S" pick the same tool.
  if (!k.ctrl && !k.alt && !k.super) {
    for (const Tool& t : kTools) {
      if (lower == std::string(1, char(std::tolower(static_cast<unsigned char>(t.key[0]))))) {
        choose(t.kind);
        return true;
      }
    }
  }
  return false;
}

// Turns window points, with y growing downward, into canvas points with y growing up from the
// bottom edge. For a frame at y 60 and 580 high, window y 100 becomes 540.
geometry::Point Editor::canvas_point(double x, double y) const {
  return {x - canvas_frame_.x, canvas_frame_.y + canvas_frame_.h - y};
}

// Tests the open menu first because it covers the other parts. A press on a pill returns before
// editing_ is cleared, so the comment field keeps the keys.
void Editor::mouse_down(double x, double y) {
  if (finished_) return;
  if (menu_open_) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const geometry::Rect r = menu_row(i);
      if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
        picked_destination(i);
        return;
      }
    }
    menu_open_ = false;
    // The menu was just closed; passing this press on would let the pill's click toggle it open
    // again.
    if (destination_->contains(x, y)) return;
  }
  for (pill::Pill* p : pills()) {
    if (p->contains(x, y)) {
      pressed_ = p;
      p->down();
      return;
    }
  }
  if (x >= plate_.x && x < plate_.x + plate_.w && y >= plate_.y && y < plate_.y + plate_.h) {
    // The keys go to the comment from now on, so text open on the canvas is settled first.
    canvas_.commit_typing();
    editing_ = true;
    return;
  }
  editing_ = false;
  if (x >= canvas_frame_.x && x < canvas_frame_.x + canvas_frame_.w && y >= canvas_frame_.y &&
      y < canvas_frame_.y + canvas_frame_.h) {
    canvas_held_ = true;
    canvas_.mouse_down(canvas_point(x, y));
  }
}

void Editor::mouse_moved(double x, double y, bool held) {
  for (pill::Pill* p : pills()) p->hover = p->contains(x, y);
  // Only a press that began on the canvas drags there, and it goes on when the pointer leaves the
  // frame.
  if (held && canvas_held_) canvas_.mouse_dragged(canvas_point(x, y));
}

void Editor::mouse_up(double x, double y) {
  if (pressed_ != nullptr) {
    // Cleared before up(), so no press is left pending whatever the click sets off. The pill
    // learns whether the release was still over it.
    pill::Pill* p = std::exchange(pressed_, nullptr);
    p->up(p->contains(x, y));
    return;
  }
  if (canvas_held_) {
    canvas_held_ = false;
    // mouse_up() takes no position, so the release point is passed as a last drag.
    canvas_.mouse_dragged(canvas_point(x, y));
    canvas_.mouse_up();
  }
}

}  // namespace editor
