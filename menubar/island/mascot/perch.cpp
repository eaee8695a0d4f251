/*
 * Moves the figure to its seat or fades it out, and derives its base mood and hat from the pose
 * and the local time. `perch` reads the old seat from `m.at` before storing the new one, because
 * that decides between a first entrance, a spring to a new place and no motion. Model values get
 * their final state at once, and motions are added on top of them.
 */
#include "menubar/island/mascot/perch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "menubar/island/draw/animator.h"

namespace island::mascot {
namespace {

using draw::Layer;

constexpr double kSeatStiffness = 330, kSeatDamping = 27;
constexpr double kPopStiffness = 520, kPopDamping = 24;

// The figure's on-screen position, none before it has been displayed.
std::optional<draw::Point> shown_position(const Layer& layer) {
  if (!layer.on_screen()) return std::nullopt;
  return layer.presented_at(draw::Animator::media_time()).position;
}

// Clearing `m.at` makes the next seat a first entrance, and makes a repeated call without a seat
// return early instead of replaying the fade.
void leave(Mascot& m, bool animate) {
  const bool was_placed = m.at.has_value();
  m.at.reset();
  if (!was_placed) return;
  draw::quietly([&] {
    m.root->model.opacity = 0;
    if (animate) m.root->add("out", draw::tween("opacity", 1, 0, 0.12, 0));
    m.steady->model.birth_rate = 0;
  });
}

}  // namespace

LocalTime local_time(std::time_t seconds) {
  std::tm tm{};
  const std::time_t t = std::max<std::time_t>(seconds, 0);
  if (!localtime_r(&t, &tm)) return {};
  return LocalTime{tm.tm_hour, tm.tm_mday, tm.tm_mon};
}

LocalTime local_now() {
  using namespace std::chrono;
  return local_time(static_cast<std::time_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()));
}

Mood base_for(std::uint8_t pose, int hour) {
  // The pose indexes `Mood` directly, so 1 is Busy and 5 Worried. A pose of `kMoods` or more falls
  // back to the hour, as 0 does.
  if (pose != 0 && pose < kMoods) return static_cast<Mood>(pose);
  return hour < 6 ? Mood::Asleep : Mood::Idle;
}

std::optional<Hat> hat_for(const LocalTime& when, std::uint8_t pose) {
  const bool night = pose == 0 && when.hour < 6;
  switch (when.month) {
    case 0:
      if (when.day == 1) return Hat::Party;
      break;
    case 9:
      if (when.day >= 24) return Hat::Witch;
      break;
    case 11:
      if (when.day >= 20 && when.day <= 26) return Hat::Santa;
      if (when.day == 31) return Hat::Party;
      break;
    default:
      break;
  }
  // Reached only when no dated hat applied: at 3:00 on 25 December Santa's hat wins, on 27
  // December pose 0 gets the nightcap.
  if (night) return Hat::Nightcap;
  return std::nullopt;
}

layout::Perch on_canvas(const layout::Perch& seat, double left, double canvas_height) {
  layout::Perch out = seat;
  // The flipped y is the seat's bottom edge: y 10 and height 30 on a canvas 200 high give 160.
  out.rect = {left + seat.rect.x, canvas_height - seat.rect.y - seat.rect.h, seat.rect.w, seat.rect.h};
  return out;
}

void once(Layer& layer, std::string key, draw::Animation animation, double delay) {
  if (delay > 0) animation.begin_time = draw::Animator::media_time() + delay;
  layer.add(std::move(key), std::move(animation));
}

void perch(Mascot& m, const std::optional<layout::Perch>& seat, bool animate, const LocalTime& when) {
  if (!seat) return leave(m, animate);

  const layout::Rect& r = seat->rect;
  // The seat's centre, and its width over the 100-unit design square: a seat 68 wide gives scale
  // 0.68.
  const Mascot::At to{r.x + r.w / 2, r.y + r.h / 2, r.w / 100};
  const std::optional<Mascot::At> from = m.at;
  m.at = to;
  m.large = seat->large;
  m.base = base_for(seat->pose, when.hour);

  draw::quietly([&] {
    Layer& root = *m.root;
    // Both shown values are read before the model changes, so that the springs start from what was
    // on screen.
    const std::optional<draw::Point> shown_at = shown_position(root);
    const std::optional<double> shown_scale = draw::presented(root, "transform.scale.x");
    root.model.position = {to.x, to.y};
    draw::set_key(root, "transform.scale.x", to.scale);
    draw::set_key(root, "transform.scale.y", to.scale);
    root.model.opacity = 1;
    if (animate) {
      if (from) {
        // Rounding in the caller's conversion is no move.
        const bool moved = std::abs(from->x - to.x) > 1e-9 || std::abs(from->y - to.y) > 1e-9 ||
                           std::abs(from->scale - to.scale) > 0.001;
        if (moved) {
          if (shown_at)
            root.add("position", draw::spring("position", draw::Value(shown_at->x, shown_at->y), kSeatStiffness,
                                              kSeatDamping));
          if (shown_scale)
            for (const char* path : {"transform.scale.x", "transform.scale.y"})
              root.add(path, draw::spring(path, draw::Value(*shown_scale), kSeatStiffness, kSeatDamping));
          // The squash goes on the body, apart from the root's scale springs, and starts 0.2 s
          // later; its offsets end at 0.
          once(*m.body, "land", frames("transform.scale.y", {0, -0.1, 0.04, 0}, {0, 0.35, 0.7, 1}, true, 0.36), 0.2);
        }
      } else {
        for (const char* path : {"transform.scale.x", "transform.scale.y"})
          root.add(path, draw::spring(path, draw::Value(0.35 * to.scale), kPopStiffness, kPopDamping));
        root.add("in", draw::tween("opacity", 0, 1, 0.18, 0.04));
      }
    }
    // A seat 34 wide gives 0.34 / 0.68 = 0.5; from 68 upwards the factor stays 1.
    const double emitter_scale = std::clamp(to.scale / 0.68, 0.45, 1.0);
    for (Layer* e : {m.burst.get(), m.steady.get()}) {
      e->emitter->position = {to.x, to.y};
      e->emitter->scale = emitter_scale;
    }
  });

  m.put_on(hat_for(when, seat->pose));
  // A running timed mood keeps its face; `m.base` has already been updated above.
  if (!m.timed.until) m.wear(m.base, animate);
}

}  // namespace island::mascot
