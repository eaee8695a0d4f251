// The island's answers to the pointer and the microphone (the hover light,
// the swell, the gaze, the hot control, the voice bars, the shake) and the
// mascot's seat and acts, on the controller's own state: each call lends
// the feedback and mascot code the layers and what is shown.
#include <nlohmann/json.hpp>

#include "menubar/island/controller/island.h"
#include "menubar/island/feedback.h"
#include "menubar/island/mascot/acts.h"
#include "menubar/island/mascot/perch.h"

namespace island {

namespace {

// The controller's pointer state as the feedback code keeps it, and back.
feedback::Feedback state_of(const Island& island) {
  feedback::Feedback state;
  state.lit = island.lit;
  state.hot = island.hot;
  state.pressed = island.pressed;
  state.swollen = island.swollen;
  for (std::size_t i = 0; i < feedback::kLevels && i < island.levels.size(); ++i) state.levels[i] = island.levels[i];
  return state;
}

void keep(Island& island, const feedback::Feedback& state) {
  island.lit = state.lit;
  island.hot = state.hot;
  island.pressed = state.pressed;
  island.swollen = state.swollen;
  island.levels.assign(state.levels.begin(), state.levels.end());
}

feedback::Scene scene_of(Island& island, double left) {
  feedback::Scene scene;
  scene.light = island.scene.light.get();
  scene.body = island.scene.body.get();
  scene.root = island.root.get();
  scene.content = island.content.get();
  scene.controls = &island.controls;
  scene.mascot = island.mascot ? &*island.mascot : nullptr;
  scene.canvas_height = island.canvas.height;
  scene.shown = island.shown ? &island.shown->layout : nullptr;
  scene.kind = feedback::kind_of(island.shown ? &island.shown->view : nullptr);
  scene.left = left;
  scene.hiding = island.hide_at.has_value();
  return scene;
}

}  // namespace

bool Island::light(bool over, std::size_t row, const std::vector<layout::Rect>& rows, bool animate, double left) {
  feedback::Feedback state = state_of(*this);
  const bool changed = feedback::light(state, scene_of(*this, left), over && row < rows.size(), row, rows, animate);
  keep(*this, state);
  return changed;
}

void Island::swell(bool on, bool animate) {
  feedback::Feedback state = state_of(*this);
  feedback::swell(state, scene_of(*this, shown ? shown->left : 0), on, animate);
  keep(*this, state);
}

bool Island::hover(bool reduce_motion, double x, double y) {
  if (!shown) return false;
  feedback::Feedback state = state_of(*this);
  const bool changed = feedback::hover(state, scene_of(*this, shown->left), reduce_motion, x, y);
  keep(*this, state);
  display();
  surface->changed(*root, outline, nullptr);
  return changed;
}

void Island::level(double value) {
  feedback::Feedback state = state_of(*this);
  feedback::level(state, scene_of(*this, shown ? shown->left : 0), value);
  keep(*this, state);
  if (content) surface->changed(*root, outline, nullptr);
}

void Island::shake() const {
  feedback::shake(*root);
  // The record names the shake; a window draws it at its frame clock.
  const nlohmann::ordered_json record{{"shake", true}};
  surface->changed(*root, outline, &record);
}

void Island::perch(const std::optional<layout::Perch>& seat, bool animate) {
  if (mascot) mascot::perch(*mascot, seat, animate);
}

void Island::act(std::uint8_t action, bool animate) {
  if (mascot) mascot::act(*mascot, action, animate, now());
}

}  // namespace island
