/*
 * Turns pointer positions and level values into changes on the shown layers. A pointer move goes
 * through hover, which finds the row and control beneath it and passes the result to light and
 * swell. Feedback remembers what is lit, hot or swollen, so repeated moves over the same spot
 * restart nothing there, while Scene supplies the layers. Changes set the model value and, where
 * motion is allowed, add an animation from the value on screen.
 */
#include "menubar/island/feedback.h"

#include <algorithm>
#include <cmath>

#include "menubar/island/draw/animator.h"
#include "menubar/island/mascot/acts.h"
#include "menubar/island/model/view.h"

namespace island::feedback {
namespace {

using draw::Layer;

void light_control_at(const Scene& scene, std::size_t index, bool lit, bool pressed, bool animate) {
  if (!scene.controls || index >= scene.controls->size()) return;
  draw::light_control((*scene.controls)[index], lit, pressed, animate);
}

}  // namespace

Shown kind_of(const model::View* view) {
  if (!view) return Shown::Nothing;
  if (view->is<model::View::Rest>()) return Shown::Rest;
  if (view->is<model::View::Dots>()) return Shown::Dots;
  return Shown::Other;
}

bool inside(const Feedback& state, const Scene& scene, double x, double y) {
  if (!scene.shown || scene.hiding) return false;
  // The margin applies only once swollen, which prevents flicker at the edge: 4 units outside
  // keeps an existing swell but does not start one.
  const double pad = state.swollen ? 6 : 0;
  return x >= scene.left - pad && x <= scene.left + scene.shown->width + pad && y >= 0 &&
         y <= scene.shown->height + pad;
}

// y runs downwards from the top. Returns true when a different control or row has just been lit,
// and false when the pointer merely leaves.
bool hover(Feedback& state, const Scene& scene, bool reduce_motion, double x, double y) {
  if (!scene.shown) return false;
  const bool animate = !reduce_motion;
  const bool in = inside(state, scene, x, y);
  const double ix = x - scene.left;

  std::optional<std::size_t> row;
  if (in) {
    const auto& rows = scene.shown->rows;
    for (std::size_t i = 0; i < rows.size() && !row; ++i)
      if (rows[i].contains(ix, y)) row = i;
  }
  const bool over_row = row.has_value();
  // Without a row the index passed is 0, which light ignores because `over` is false.
  const bool changed = light(state, scene, over_row, row.value_or(0), scene.shown->rows, animate);
  swell(state, scene, in && (scene.kind == Shown::Rest || scene.kind == Shown::Dots), animate);
  if (scene.mascot)
    mascot::look(*scene.mascot, in ? std::optional<draw::Point>(draw::Point{x, scene.canvas_height - y}) : std::nullopt,
                 animate);

  std::optional<std::size_t> control;
  if (in && scene.controls)
    for (std::size_t i = 0; i < scene.controls->size() && !control; ++i)
      if ((*scene.controls)[i].rect.contains(ix, y)) control = i;

  if (control && control == state.hot) return changed && over_row;
  if (state.hot) light_control_at(scene, *state.hot, false, false, animate);
  if (control) {
    light_control_at(scene, *control, true, state.pressed == control, animate);
    state.hot = control;
    return true;
  }
  state.hot.reset();
  return changed && over_row;
}

bool light(Feedback& state, const Scene& scene, bool over, std::size_t row, const std::vector<layout::Rect>& rows,
           bool animate) {
  if (!over && !state.lit) return false;
  if (over && state.lit == row) return false;
  const bool was_lit = state.lit.has_value();
  state.lit = over ? std::optional<std::size_t>(row) : std::nullopt;
  if (!scene.light) return true;

  Layer& l = *scene.light;
  // Read before the model changes, so the fade starts from what is on screen, even halfway through
  // an earlier one.
  const double shown_opacity = draw::presented(l, "opacity").value_or(0);
  draw::quietly([&] {
    if (over && row < rows.size()) {
      const layout::Rect& r = rows[row];
      const bool on_screen = l.on_screen();
      const draw::Numbers shown = l.presented_at(draw::Animator::media_time());
      l.model.bounds = {0, 0, r.w, r.h};
      // Position is the row's centre with y flipped: on a canvas 100 high, a row at y 10 and 20
      // high gives 100 − 10 − 20 + 10 = 80.
      l.model.position = {scene.left + r.x + r.w / 2, scene.canvas_height - r.y - r.h + r.h / 2};
      l.model.opacity = 1;
      if (animate) {
        // The light glides only if it was already visible on another row; otherwise it fades in at
        // its new place.
        if (was_lit && shown_opacity > 0.05 && on_screen) {
          l.add("position", draw::spring("position", draw::Value(shown.position.x, shown.position.y), 600, 44));
          // The layer tree animates a bounds' size one side at a time.
          l.add("bounds", draw::spring("bounds.size.width", draw::Value(shown.bounds.width), 600, 44));
          l.add("bounds-height", draw::spring("bounds.size.height", draw::Value(shown.bounds.height), 600, 44));
        }
        l.add("opacity", draw::tween("opacity", shown_opacity, 1, 0.12, 0));
      }
    } else {
      l.model.opacity = 0;
      if (animate) l.add("opacity", draw::tween("opacity", shown_opacity, 0, 0.16, 0));
    }
  });
  if (scene.content) draw::hover_groups(*scene.content, over, row, animate);
  return true;
}

void swell(Feedback& state, const Scene& scene, bool on, bool animate) {
  if (on == state.swollen) return;
  state.swollen = on;
  if (!scene.body) return;
  std::pair<double, double> target{1, 1};
  if (on) target = scene.kind == Shown::Rest ? std::pair{1.08, 1.22} : std::pair{1.05, 1.08};
  Layer& body = *scene.body;
  const double sx0 = draw::presented(body, "transform.scale.x").value_or(1);
  const double sy0 = draw::presented(body, "transform.scale.y").value_or(1);
  // For a unit mass, 41 is about critical damping at stiffness 420 (2·√420 ≈ 41), so shrinking
  // settles without overshoot, while 24 at 520 lets growth bounce.
  const double stiffness = on ? 520 : 420, damping = on ? 24 : 41;
  draw::quietly([&] {
    draw::set_key(body, "transform.scale.x", target.first);
    draw::set_key(body, "transform.scale.y", target.second);
    if (animate) {
      body.add("sx", draw::spring("transform.scale.x", draw::Value(sx0), stiffness, damping));
      body.add("sy", draw::spring("transform.scale.y", draw::Value(sy0), stiffness, damping));
    }
  });
}

void level(Feedback& state, const Scene& scene, double value) {
  // Moves the oldest level to the back, where the new one overwrites it. NaN becomes 0 first,
  // since clamp would let it through.
  std::rotate(state.levels.begin(), state.levels.begin() + 1, state.levels.end());
  state.levels.back() = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
  if (!scene.content) return;
  const draw::LayerRef bars = draw::sublayer(*scene.content, "bars");
  if (!bars) return;
  const double height = bars->frame().height;
  draw::quietly([&] {
    const auto& children = bars->sublayers();
    for (std::size_t j = 0; j < kLevels && j < children.size(); ++j) {
      Layer& bar = *children[j];
      // A level of 0 still leaves a bar 2 high. With height 20, a level of 0.5 gives 18 × 0.5 + 2
      // = 11, centred at y 4.5.
      const double h = std::round((height - 2) * state.levels[j] + 2);
      bar.set_frame({bar.frame().x, (height - h) / 2, 3, h});
    }
  });
}

// The offsets begin and end at 0, so the root starts and finishes at its resting place.
void shake(Layer& root) {
  root.add("shake", draw::keyframes("transform.translation.x", {0, -9, 8, -6, 5, -3, 2, 0}, 0.42));
}

}  // namespace island::feedback
