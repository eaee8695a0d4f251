// The island's answers to the pointer and the microphone: the light behind a
// row, the swell of the small island, the voice bars, the shake, and where
// the mascot sits.
#include <algorithm>
#include <cmath>

#include "menubar/island/controller/island.h"

namespace island {

bool Island::light(bool over, std::size_t row, const std::vector<layout::Rect>& rows, bool animate, double left) {
  const bool on = over && row < rows.size();
  if (on ? lit == row : !lit) return false;
  {
    draw::Transaction transaction;
    if (on) {
      const layout::Rect& r = rows[row];
      scene.light->set_frame(draw::flip(r, left, canvas.height));
      scene.light->model.opacity = 1;
      lit = row;
    } else {
      scene.light->model.opacity = 0;
      lit.reset();
    }
  }
  if (content) draw::hover_groups(*content, on, row, animate);
  return true;
}

void Island::swell(bool on, bool animate) {
  if (on == swollen) return;
  swollen = on;
  double sx = 1, sy = 1;
  if (on) {
    const bool rest = shown && shown->view.is<model::View::Rest>();
    sx = rest ? 1.08 : 1.05;
    sy = rest ? 1.22 : 1.08;
  }
  const double from_x = draw::presented(*scene.body, "transform.scale.x").value_or(1);
  const double from_y = draw::presented(*scene.body, "transform.scale.y").value_or(1);
  draw::Transaction transaction;
  draw::set_key(*scene.body, "transform.scale.x", sx);
  draw::set_key(*scene.body, "transform.scale.y", sy);
  if (animate) {
    const double stiffness = on ? 520 : 420, damping = on ? 24 : 41;
    scene.body->add("sx", draw::spring("transform.scale.x", from_x, stiffness, damping));
    scene.body->add("sy", draw::spring("transform.scale.y", from_y, stiffness, damping));
  }
}

bool Island::hover(bool reduce_motion, double x, double y) {
  if (!shown) return false;
  const double pad = swollen ? 6 : 0;
  const bool inside = !hide_at && x >= shown->left - pad && x <= shown->left + shown->layout.width + pad &&
                      y >= 0 && y <= shown->layout.height + pad;
  std::optional<std::size_t> row;
  if (inside) {
    const double ix = x - shown->left;
    for (std::size_t i = 0; i < shown->layout.rows.size(); ++i) {
      const layout::Rect& r = shown->layout.rows[i];
      if (ix >= r.x && ix <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
        row = i;
        break;
      }
    }
  }
  const bool changed = light(row.has_value(), row.value_or(0), shown->layout.rows, !reduce_motion, shown->left);
  swell(inside && (shown->view.is<model::View::Rest>() || shown->view.is<model::View::Dots>()), !reduce_motion);
  std::optional<std::size_t> control;
  if (inside) {
    const double ix = x - shown->left;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const layout::Rect& r = controls[i].rect;
      if (ix >= r.x && ix <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
        control = i;
        break;
      }
    }
  }
  if (control == hot) return changed && row.has_value();
  if (hot && *hot < controls.size()) draw::light_control(controls[*hot], false, false, !reduce_motion);
  hot = control;
  if (control) draw::light_control(controls[*control], true, pressed == control, !reduce_motion);
  surface->changed(*root, outline, nullptr);
  return control.has_value();
}

void Island::level(double value) {
  levels.erase(levels.begin());
  levels.push_back(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0));
  if (!content) return;
  draw::LayerRef bars = draw::sublayer(*content, "bars");
  if (!bars) return;
  const double h_all = bars->frame().height;
  draw::Transaction transaction;
  const auto& subs = bars->sublayers();
  for (std::size_t j = 0; j < 12 && j < subs.size(); ++j) {
    const double h = std::round((h_all - 2) * levels[j] + 2);
    subs[j]->set_frame({subs[j]->frame().x, (h_all - h) / 2, 3, h});
  }
}

void Island::shake() const {
  root->add("shake", draw::keyframes("transform.translation.x", {0, -9, 8, -6, 5, -3, 2, 0}, 0.42));
}

void Island::perch(const std::optional<Seat>& seat, bool) {
  if (!mascot) return;
  if (!seat) {
    mascot->root->hidden = true;
    mascot->at.reset();
    return;
  }
  // The figure spans a 100-point design square; it is scaled to the seat.
  const double scale = std::min(seat->box.width, seat->box.height) / 100.0;
  mascot->at = mascot::Mascot::At{seat->box.x + seat->box.width / 2, seat->box.y + seat->box.height / 2, scale};
  mascot->large = seat->large;
  mascot->root->hidden = false;
  mascot->root->set_frame({mascot->at->x - 50, mascot->at->y - 50, 100, 100});
  draw::set_key(*mascot->root, "transform.scale", scale);
}

void Island::act(std::uint8_t, bool) {}

}  // namespace island
