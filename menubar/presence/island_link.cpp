// The presence's side of the island on screen: each frame presents the view
// through the island controller, the pointer's events become hover, clicks,
// the context menu and drops, and the gestures are felt where the desktop
// has haptics.
#include <algorithm>

#include "menubar/island/controller/events.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/draw/items.h"
#include "menubar/island/mascot/acts.h"
#include "menubar/presence/presence.h"

namespace presence {

namespace {

using island::model::Hit;
using island::model::Openness;
using island::model::View;

constexpr Time kStayAfterLeavingMs = 8000;

// A control drawn anew: the window shows it from the next frame.
void redraw(island::Island& island) {
  island.display();
  island.surface->changed(*island.root, island.outline, nullptr);
}

}  // namespace

void Presence::show_on(std::shared_ptr<island::Island> island) { screen = std::move(island); }

void Presence::haptic(int pattern) {
  if (screen) screen->surface->haptic(pattern);
}

void Presence::shake() {
  if (screen && !facts_.reduce_motion) screen->shake();
}

std::optional<Mono> Presence::island_deadline(std::optional<Mono> due) const {
  if (!screen) return due;
  std::optional<Mono> timers = screen->next_deadline();
  if (!timers) return due;
  return due ? std::min(*due, *timers) : timers;
}

// Inside the shown island, 6 points wider left, right and below while it is
// swollen; nothing while it is hidden or on its way out.
bool Presence::inside_island(double x, double y) const {
  if (!screen || !screen->shown || screen->hide_at || !screen->surface->visible()) return false;
  const island::Shown& shown = *screen->shown;
  const double pad = screen->swollen ? 6 : 0;
  return x >= shown.left - pad && x <= shown.left + shown.layout.width + pad && y >= 0 &&
         y <= shown.layout.height + pad;
}

// The first hit region of the shown layout under the window point.
std::optional<Hit> Presence::target_at(double x, double y) const {
  if (!inside_island(x, y)) return std::nullopt;
  const island::Shown& shown = *screen->shown;
  for (const island::layout::HitRegion& region : shown.layout.hits)
    if (region.rect.contains(x - shown.left, y)) return region.hit;
  return std::nullopt;
}

// A shown question card and the question banner stay at least 8 s after the
// pointer leaves the island.
void Presence::pointer_left(Time now) {
  model.pointer_in = false;
  model.left_at = now;
  if (model.card_until) model.card_until = std::max(*model.card_until, now + kStayAfterLeavingMs);
  if (model.peek)
    if (auto* asked = std::get_if<island::model::Peek::Asked>(&model.peek->value))
      asked->until = std::max(asked->until, now + kStayAfterLeavingMs);
}

void Presence::left_unseen(Time now) {
  if (model.pointer_in && screen && !screen->under_pointer()) pointer_left(now);
}

void Presence::show_island(const View& view, Time) {
  const bool opens = view.is<View::List>() || view.is<View::Drop>();
  if (opens && !open_haptic && !clicked) haptic(2);
  open_haptic = opens;
  clicked = false;
  if (!screen) return;
  screen->present(view, place_, facts_.reduce_motion, facts_.increase_contrast);
  screen->tick();
}

void Presence::pointer() {
  std::vector<island::UiEvent> events = island::take_events();
  if (events.empty()) return;
  const bool reduce = facts_.reduce_motion;
  const bool animate = !reduce;
  for (const island::UiEvent& event : events) {
    const Time now = hooks_.wall_ms();
    island::model::Effects out;
    if (const auto* move = event.get_if<island::UiEvent::Move>()) {
      const bool inside = inside_island(move->x, move->y);
      if (inside != model.pointer_in) {
        if (inside) {
          model.pointer_in = true;
          model.hover_since = now;
        } else {
          pointer_left(now);
        }
        model.refresh(now);
      }
      if (screen && screen->hover(reduce, move->x, move->y)) haptic(1);
    } else if (const auto* press = event.get_if<island::UiEvent::Press>()) {
      std::optional<Hit> target = target_at(press->x, press->y);
      if (!target) continue;
      if (screen->hot != screen->pressed) {
        screen->pressed = screen->hot;
        if (screen->pressed && *screen->pressed < screen->controls.size()) {
          island::draw::light_control(screen->controls[*screen->pressed], true, true, animate);
          redraw(*screen);
        }
      }
      if (std::holds_alternative<Hit::Reply>(target->value)) {
        // Holding to reply listens from the press on; the release ends it.
        haptic(0);
        clicked = true;
        out = model.click(*target, now);
      } else {
        pressed = std::move(target);
      }
    } else if (const auto* release = event.get_if<island::UiEvent::Release>()) {
      if (screen && screen->pressed) {
        if (*screen->pressed < screen->controls.size())
          island::draw::light_control(screen->controls[*screen->pressed], screen->hot.has_value(), false, animate);
        screen->pressed.reset();
        redraw(*screen);
      }
      hold_action(HoldAction::Finish, now);
      std::optional<Hit> old = std::exchange(pressed, std::nullopt);
      if (old && target_at(release->x, release->y) == old) {
        haptic(0);
        clicked = true;
        if (std::holds_alternative<Hit::Nothing>(old->value) && screen)
          screen->act(static_cast<std::uint8_t>(island::mascot::Act::Poke), animate);
        out = model.click(*old, now);
      }
    } else if (event.get_if<island::UiEvent::Outside>()) {
      if (model.pointer_in) continue;
      model.openness = Openness::Closed;
      if (model.card_until && !model.answered) model.card_until.reset();
      model.refresh(now);
    } else if (const auto* menu = event.get_if<island::UiEvent::Menu>()) {
      if (!this->menu.empty() && screen) screen->surface->popup(this->menu, menu->x, menu->y, hooks_.pick);
    } else if (event.get_if<island::UiEvent::FilesNear>()) {
      if (!model.drag) model.drag = 0;
      model.refresh(now);
    } else if (event.get_if<island::UiEvent::FilesGone>()) {
      model.drag.reset();
      model.refresh(now);
    } else if (const auto* over = event.get_if<island::UiEvent::DragOver>()) {
      model.drag = over->count;
      model.refresh(now);
      if (screen && screen->hover(reduce, over->x, over->y)) haptic(1);
    } else if (const auto* dropped = event.get_if<island::UiEvent::Dropped>()) {
      out = model.dropped(target_at(dropped->x, dropped->y), dropped->paths, now);
      if (!out.empty()) {
        haptic(0);
        if (screen) screen->act(static_cast<std::uint8_t>(island::mascot::Act::Gulp), animate);
      }
    }
    if (!out.empty()) effects(std::move(out));
  }
}

}  // namespace presence
