/*
 * Turns a pick, a rectangle or a process's window into an opaque picture. Monitor picks are first
 * moved to root coordinates and captured as an area, while windows are captured by id. Both routes
 * end in the same pixel conversion.
 */
#include "desktop-helper/shots.h"

#include <cmath>

#include "desktop-helper/platform/screen.h"

namespace shots {
namespace {

std::optional<images::Picture> picture_of(screen::Image image) {
  images::Picture p{image.w, image.h, image.stride, true, std::move(image.bgrx)};
  // The fourth byte of each BGRX pixel carries no colour, so it is set to full alpha.
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 0xff;
  return p;
}

std::optional<images::Picture> of_window(std::uint32_t id) {
  screen::Image image;
  if (screen::shot(id, image) != screen::Capture::Ok) return std::nullopt;
  return picture_of(std::move(image));
}

}  // namespace

std::optional<images::Picture> region(const geometry::Rect& rect) {
  screen::Image image;
  if (!screen::screen_area({rect.x, rect.y, rect.w, rect.h}, image)) return std::nullopt;
  return picture_of(std::move(image));
}

std::optional<images::Picture> picked(const picker::Pick& pick) {
  if (const auto* w = std::get_if<picker::Window>(&pick)) return of_window(w->id);
  std::optional<screen::Rect> bounds;
  for (const screen::Monitor& m : screen::monitors()) {
    // Windows returned above, so a pick that is no Region must be a Display, or std::get throws.
    const std::uint32_t id = std::holds_alternative<picker::Region>(pick) ? std::get<picker::Region>(pick).display
                                                                           : std::get<picker::Display>(pick).id;
    if (m.id == id) bounds = m.rect;
  }
  if (!bounds) return std::nullopt;
  if (const auto* r = std::get_if<picker::Region>(&pick)) {
    // The picked area counts from its monitor's corner: x 100 on a monitor at 1920 becomes 2020.
    return region({bounds->x + r->rect.x, bounds->y + r->rect.y, r->rect.w, r->rect.h});
  }
  return region({bounds->x, bounds->y, bounds->w, bounds->h});
}

std::optional<images::Picture> window(std::int32_t pid, const std::optional<geometry::Rect>& frame) {
  std::optional<screen::Listed> best;
  double distance = 0;
  for (const screen::Listed& w : screen::windows({})) {
    if (w.pid != pid) continue;
    if (!frame) return of_window(w.id);
    // Position and size weigh alike: 10 right and 5 wider gives 15.
    const double d = std::abs(w.frame.x - frame->x) + std::abs(w.frame.y - frame->y) + std::abs(w.frame.w - frame->w) +
                     std::abs(w.frame.h - frame->h);
    // On a tie the earlier listed window stays.
    if (!best || d < distance) {
      best = w;
      distance = d;
    }
  }
  return best ? of_window(best->id) : std::nullopt;
}

}  // namespace shots
