// menubar/island/mascot/perch.h: where the mascot sits. `perch` seats the
// figure on the layout's perch (a rectangle in the holder layer's
// coordinates, origin bottom left, y up), scales it to the seat, fades it
// in the first time and springs it to each new seat, picks its base mood
// from the perch's pose and the hour, and puts on the hat of the date.
// With no perch the figure fades out; its hat, moods and counters stay.
//
// `animate` is the inverse of the reduce-motion setting: without it every
// model value still changes, but no spring, tween or keyframe move is added.
//
// The local time is a parameter so that dates and hours can be chosen;
// `local_now` reads it from the wall clock. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "menubar/island/draw/animation.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/records.h"
#include "menubar/island/mascot/mascot.h"

namespace island::mascot {

// The parts of the local time the mascot reads.
struct LocalTime {
  int hour = 12;   // 0 to 23
  int day = 1;     // of the month, 1 to 31
  int month = 0;   // 0 January … 11 December
};

// The local time of `seconds` since the epoch (a time before the epoch
// reads as the epoch).
LocalTime local_time(std::time_t seconds);
// The local time of the wall clock now.
LocalTime local_now();

// The mood a pose asks for: the pose itself (1 to 5), or for 0 asleep
// before 6 in the morning and idle from then on.
Mood base_for(std::uint8_t pose, int hour);
// The hat of the date: a party on New Year's Day and New Year's Eve, a
// witch's hat from 24 to 31 October, Santa's from 20 to 26 December, else a
// nightcap at night (pose 0 before 6), else none.
std::optional<Hat> hat_for(const LocalTime& when, std::uint8_t pose);

// The layout's perch (island coordinates, y down) in the holder layer's
// coordinates: the canvas `canvas_height` high with the island's left edge
// at `left`.
layout::Perch on_canvas(const layout::Perch& seat, double left, double canvas_height);

// Seats the figure (see above).
void perch(Mascot& mascot, const std::optional<layout::Perch>& seat, bool animate, const LocalTime& when);
inline void perch(Mascot& mascot, const std::optional<layout::Perch>& seat, bool animate) {
  perch(mascot, seat, animate, local_now());
}

// Adds `animation` to `layer` under `key`; a positive `delay` starts it that
// much after the current media time.
void once(draw::Layer& layer, std::string key, draw::Animation animation, double delay);

}  // namespace island::mascot
