// menubar/island/mascot/acts.h: what the seated mascot does. `act` plays a
// short action (hops, nods, particle sprays, a gulp, giggles when poked)
// and wears a timed mood for some of them; the island controller ends a
// timed mood on its deadline with `end_timed`. `look` turns the eyes toward
// the pointer.
//
// Every operation takes `animate` (false under reduced motion): the model
// values (moods, counters, deadlines, gaze) change either way, but only
// with it are moves and sprays added. Nothing happens to a mascot that is
// not placed (see perch.h), except that `end_timed` still wears the base.
//
// Clocks are parameters: `now` is the monotonic clock. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "menubar/island/draw/geometry.h"
#include "menubar/island/draw/parts.h"
#include "menubar/island/mascot/mascot.h"

namespace island::mascot {

using Instant = std::chrono::steady_clock::time_point;

// The actions, by the byte callers pass; 5 and above all poke.
enum class Act : std::uint8_t { Cheer, Bob, Love, Nod, Gulp, Poke };

void act(Mascot& mascot, std::uint8_t action, bool animate, Instant now);
inline void act(Mascot& mascot, std::uint8_t action, bool animate) {
  act(mascot, action, animate, std::chrono::steady_clock::now());
}

// Wears `mood` until `now` + `seconds`, replacing any earlier timed mood.
void wear_for(Mascot& mascot, Mood mood, double seconds, bool animate, Instant now);
// Ends a timed mood whose deadline has come and wears the base mood;
// true when it did.
bool end_timed(Mascot& mascot, bool animate, Instant now);

// A jump `height` design units up with a bounce, stretching and squashing.
void hop(Mascot& mascot, bool animate, double height);
// A small dip of the head.
void nod(Mascot& mascot, bool animate);
// One burst of `cells` from the figure's design point (x, y) (y down the
// design square) for `duration` seconds; replaces the burst before it.
void spray(Mascot& mascot, const std::vector<draw::EmitterCell>& cells, bool animate, double x, double y,
           double duration);

// Leans the eyes toward `pointer` (the perch's coordinates), or back to the
// middle when there is none.
void look(Mascot& mascot, std::optional<draw::Point> pointer, bool animate);

}  // namespace island::mascot
