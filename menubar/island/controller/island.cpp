// The island controller: its layer tree, its timers and the pointer test.
#include "menubar/island/controller/island.h"

#include <algorithm>

#include "menubar/island/controller/events.h"
#include "menubar/island/mascot/acts.h"

namespace island {

// A flat place is compared by centre and top alone; width, height and room count only when both
// are not flat.
bool same_place(const Place& a, const Place& b) {
  if (a.center_x != b.center_x || a.top != b.top || a.flat != b.flat) return false;
  return a.flat || (a.width == b.width && a.height == b.height && a.room == b.room);
}

namespace {

draw::LayerRef shape_layer(const char* name, draw::Colour fill) {
  draw::LayerRef layer = draw::Layer::make(name);
  layer->shape = draw::Shape{.fill = fill};
  return layer;
}

}  // namespace

// A missing surface becomes a NoSurface, so later code can call it without a check. The animator
// and the surface's step hold `this`, so the island must stay at its address while they are in
// use.
Island::Island(std::unique_ptr<Surface> given, Clock given_clock, std::optional<double> scale)
    : surface(given ? std::move(given) : std::make_unique<NoSurface>()),
      clock(given_clock ? std::move(given_clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      animator([this] { return media(clock()); }),
      kit(scale.value_or(2.0)),
      epoch_(clock()) {
  root = draw::Layer::make("root");
  scene.body = draw::Layer::make("body");
  scene.shadow = draw::Layer::make("shadow");
  scene.shadow->shadow = draw::Shadow{.colour = draw::Colour::black(1)};
  scene.shadow->model.shadow_opacity = 0;
  scene.shadow->model.shadow_radius = 22;
  scene.shadow->model.shadow_offset = {0, -10};
  scene.fill = shape_layer("fill", draw::Colour::black(1));
  scene.fill->model.line_width = 1;
  scene.mask = shape_layer("mask", draw::Colour::black(1));
  scene.holder = draw::Layer::make("holder");
  scene.holder->mask = scene.mask;
  scene.light = draw::Layer::make("light");
  scene.light->background = draw::Colour::white(0.075);
  scene.light->model.corner_radius = 12;
  // The hover light starts invisible, as does the shadow; both are in the tree from the start.
  scene.light->model.opacity = 0;

  root->add_sublayer(scene.body);
  scene.body->add_sublayer(scene.shadow);
  scene.body->add_sublayer(scene.fill);
  scene.body->add_sublayer(scene.holder);
  scene.holder->add_sublayer(scene.light);

  // The mascot's shapes are drawn at least at twice the point size.
  mascot = mascot::Mascot::create(kit, std::max(kit.scale, 2.0));
  mascot->root->name = "mascot";
  scene.holder->add_sublayer(mascot->root);
  // These two hang on the body, not the holder, so the holder's mask does not apply to them.
  scene.body->add_sublayer(mascot->burst);
  scene.body->add_sublayer(mascot->steady);

  draw::LayerRef probe = draw::Layer::make();
  blur = draw::blurrable(*probe);
  surface->step = [this] { return display(); };
}

Island::~Island() = default;

Instant Island::now() const { return clock(); }

// Seconds since construction, from the same clock as the deadlines: 1500 ms after it gives 1.5.
double Island::media(Instant at) const { return std::chrono::duration<double>(at - epoch_).count(); }

bool Island::display() { return animator.display(*root); }

// Handles everything that has come due, judged by one instant read at the start. The steps only
// note that something changed, and the surface gets a single refresh at the end, or none when
// nothing was due.
void Island::tick() {
  const Instant at = now();
  const bool animate = !animator.reduce_motion();
  bool changed = mascot && mascot::end_timed(*mascot, animate, at);
  std::vector<draw::LayerRef> due;
  // A deadline equal to now is due. The layers are gathered in `due` first, which keeps them alive
  // until they are taken off their parents together.
  std::erase_if(leaving, [&](const std::pair<draw::LayerRef, Instant>& entry) {
    if (entry.second > at) return false;
    due.push_back(entry.first);
    return true;
  });
  changed = changed || !due.empty();
  if (!due.empty()) {
    draw::Transaction transaction;
    for (const draw::LayerRef& layer : due) layer->remove_from_parent();
  }
  // The deadline is cleared even when the content has already gone, or next_deadline would keep
  // returning a moment in the past.
  if (unblur_at && *unblur_at <= at) {
    unblur_at.reset();
    if (content) {
      draw::Transaction transaction;
      content->remove_animation("blur");
      content->model.blur_radius = 0;
      changed = true;
    }
  }
  if (hide_at && *hide_at <= at) {
    hide_at.reset();
    // The window is hidden before the root's opacity returns to 1; the other way round, the island
    // could reappear for a moment. The rest resets the state for the next show.
    surface->hide();
    {
      draw::Transaction transaction;
      root->model.opacity = 1;
      if (content) content->remove_from_parent();
      content.reset();
    }
    shown.reset();
    lit.reset();
    swollen = false;
    {
      draw::Transaction transaction;
      // The scale goes back to 1 together with `swollen`, so the flag and the drawn size agree.
      draw::set_key(*scene.body, "transform.scale", 1);
    }
    changed = true;
  }
  if (changed) {
    display();
    surface->changed(*root, outline, nullptr);
  }
}

// The earliest moment at which tick has work, or nothing when no timer runs. With a hide at 5 s
// and an unblur at 3 s it gives 3 s. A new kind of deadline in tick must be added here as well.
std::optional<Instant> Island::next_deadline() const {
  std::optional<Instant> first;
  auto take = [&](const std::optional<Instant>& at) {
    if (at && (!first || *at < *first)) first = at;
  };
  take(hide_at);
  take(unblur_at);
  for (const auto& entry : leaving) take(entry.second);
  if (mascot) take(mascot->timed.until);
  return first;
}

// An island that is on its way out no longer counts as under the pointer, even while its window is
// still visible.
bool Island::under_pointer() const {
  if (!surface->visible() || !shown || hide_at) return false;
  const Point p = surface->pointer();
  const double x = p.x - ZONE.panel.x;
  const double d = ZONE.panel.y + ZONE.panel.height - p.y;
  const double pad = swollen ? 6 : 0;
  // The swell widens the left, right and bottom but not the top, where d must be at least 0. With
  // left 100 and width 200, x may run from 100 to 300, or from 94 to 306 when swollen.
  return x >= shown->left - pad && x <= shown->left + shown->layout.width + pad && d >= 0 &&
         d <= shown->layout.height + pad;
}

}  // namespace island
