// desktop-helper/shots.h: still pictures of what the picker picked: an area
// of one monitor, a whole monitor, or one window on its own; and a window of
// a process, chosen by its frame. None stands for every failure.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop-helper/geometry.h"
#include "desktop-helper/images.h"
#include "desktop-helper/picker.h"

namespace shots {

std::optional<images::Picture> picked(const picker::Pick& pick);
// An area of the screen in root points (what is on screen there).
std::optional<images::Picture> region(const geometry::Rect& rect);
// The window of `pid` whose frame is nearest `frame` (the first without one).
std::optional<images::Picture> window(std::int32_t pid, const std::optional<geometry::Rect>& frame);

}  // namespace shots
