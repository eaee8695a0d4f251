/*
 * Turns an action byte into keyframe moves, particle bursts and temporary moods on the Mascot it
 * is given, which holds all the state. act() picks the action and combines hop, nod, spray and
 * wear_for; poke() also keeps a tap count that makes repeated pokes escalate. A temporary mood
 * lasts until end_timed() is called at or after its deadline, so something has to keep calling it.
 * look() works apart from the actions and moves only the face layer.
 */
#include "menubar/island/mascot/acts.h"

#include <cmath>
#include <numbers>

#include "menubar/island/draw/animator.h"
#include "menubar/island/mascot/perch.h"

namespace island::mascot {
namespace {

using draw::Layer;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

constexpr auto kStreakGap = std::chrono::milliseconds(1400);

// The cast is needed because adding a duration in double would not give an Instant; fractions
// below a clock tick are cut off.
Instant after(Instant now, double seconds) {
  return now + duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

void poke(Mascot& m, bool animate, Instant now) {
  // A time before the last tap also counts as part of the streak. After a pause of 1400 ms or more
  // the count starts again at 1.
  const bool streak = m.last_tap && (now < *m.last_tap || now - *m.last_tap < kStreakGap);
  m.taps = streak ? static_cast<std::uint8_t>(m.taps + 1) : 1;
  m.last_tap = now;

  if (m.taps <= 4) {
    wear_for(m, Mood::Giggly, 0.9, animate, now);
    if (animate) {
      // The wiggle grows with the streak, from 0.11 radians on the first tap to 0.20 on the
      // fourth, as the hop grows from 5.5 to 10.
      const double u = 0.08 + 0.03 * m.taps;
      draw::quietly([&] {
        m.body->add("giggle", frames("transform.rotation.z", {0, u, -0.8 * u, 0.6 * u, -0.3 * u, 0},
                                     {0, 0.18, 0.4, 0.6, 0.8, 1}, true, 0.6));
      });
    }
    hop(m, animate, 4 + 1.5 * m.taps);
    spray(m, m.sprays.hearts, animate, 60, 26, 0.07);
  } else if (m.taps == 5) {
    wear_for(m, Mood::Giggly, 1.0, animate, now);
    hop(m, animate, 18);
    if (animate) {
      draw::quietly([&] {
        // A full turn ends at the angle it began with, so the figure doesn't jump when the roll is
        // over.
        draw::Animation roll = frames("transform.rotation.z", {0, 2 * std::numbers::pi}, {0, 1}, true, 0.9);
        roll.timing = draw::Timing::ease_in_out();
        once(*m.body, "roll", std::move(roll), 0.04);
      });
    }
    spray(m, m.sprays.sparkles, animate, 50, 40, 0.12);
  } else {
    // The sixth tap clears the streak, so the next poke counts as a first one however soon it
    // comes.
    m.taps = 0;
    m.last_tap.reset();
    wear_for(m, Mood::Dizzy, 2.6, animate, now);
  }
}

}  // namespace

void wear_for(Mascot& m, Mood mood, double seconds, bool animate, Instant now) {
  // m.base is left alone here, as it is the mood end_timed() goes back to.
  m.timed.mood = mood;
  m.timed.until = after(now, seconds);
  m.wear(mood, animate);
}

bool end_timed(Mascot& m, bool animate, Instant now) {
  // A call exactly on the deadline ends the mood. The deadline is then cleared, so later calls
  // return false until another mood is timed.
  if (!m.timed.until || now < *m.timed.until) return false;
  m.timed.until.reset();
  m.wear(m.base, animate);
  return true;
}

void act(Mascot& m, std::uint8_t action, bool animate, Instant now) {
  if (!m.at) return;
  // Clamping before the cast keeps the value within the enumerators: a byte of 200 becomes Poke.
  switch (static_cast<Act>(std::min<std::uint8_t>(action, static_cast<std::uint8_t>(Act::Poke)))) {
    case Act::Cheer:
      hop(m, animate, 14);
      // One burst emitter: the sparkles replace the confetti at once, so
      // only the sparkles show.
      spray(m, m.sprays.confetti, animate, 50, 30, 0.16);
      spray(m, m.sprays.sparkles, animate, 50, 40, 0.1);
      break;
    case Act::Bob:
      hop(m, animate, 9);
      break;
    case Act::Love:
      wear_for(m, Mood::Wink, 1.3, animate, now);
      nod(m, animate);
      spray(m, m.sprays.hearts, animate, 62, 24, 0.1);
      break;
    case Act::Nod:
      nod(m, animate);
      break;
    case Act::Gulp:
      wear_for(m, Mood::Happy, 1.1, animate, now);
      if (animate) {
        draw::quietly([&] {
          // The path is part of the key, so the two axes get separate animations instead of
          // sharing one name.
          for (const char* path : {"transform.scale.x", "transform.scale.y"})
            m.body->add(std::string("gulp-") + path,
                        frames(path, {0, 0.13, -0.05, 0}, {0, 0.3, 0.65, 1}, true, 0.46));
        });
      }
      spray(m, m.sprays.sparkles, animate, 50, 46, 0.08);
      break;
    case Act::Poke:
      poke(m, animate, now);
      break;
  }
}

void hop(Mascot& m, bool animate, double h) {
  if (!animate) return;
  draw::quietly([&] {
    // The squash is deepest at 0.72, just after the jump lands at 0.7. A rebound of 0.22 * h
    // follows, about 3.1 for a hop of 14, and all the curves return to 0.
    const std::vector<double> times{0, 0.3, 0.72, 0.86, 1};
    m.body->add("hop", frames("transform.translation.y", {0, h, 0, 0.22 * h, 0}, {0, 0.38, 0.7, 0.85, 1}, true, 0.62));
    m.body->add("hop-sy", frames("transform.scale.y", {0, 0.08, -0.14, 0.04, 0}, times, true, 0.62));
    m.body->add("hop-sx", frames("transform.scale.x", {0, -0.05, 0.1, -0.02, 0}, times, true, 0.62));
  });
}

void nod(Mascot& m, bool animate) {
  if (!animate) return;
  draw::quietly([&] {
    const std::vector<double> times{0, 0.4, 0.75, 1};
    m.body->add("nod", frames("transform.translation.y", {0, -3.2, 0.8, 0}, times, true, 0.46));
    m.body->add("nod-s", frames("transform.scale.y", {0, -0.07, 0.02, 0}, times, true, 0.46));
  });
}

void spray(Mascot& m, const std::vector<draw::EmitterCell>& cells, bool animate, double x, double y,
           double duration) {
  if (!animate || !m.at) return;
  draw::quietly([&] {
    draw::Emitter& e = *m.burst->emitter;
    e.cells = cells;
    // Design y runs down while the perch's runs up, hence 50 - y. The design point (50, 50) falls
    // on m.at; at scale 0.5, (62, 24) lands 6 to the right of it and 13 above.
    e.position = {m.at->x + (x - 50) * m.at->scale, m.at->y + (50 - y) * m.at->scale};
    e.begin_time = draw::Transaction::time();
    // Holds the birth rate at 1 for the duration without setting the property itself.
    m.burst->add("burst", draw::tween("birthRate", 1, 1, duration, 0));
  });
}

void look(Mascot& m, std::optional<draw::Point> pointer, bool animate) {
  if (!m.at) return;
  std::pair<double, double> gaze{0, 0};
  if (pointer) {
    const double ex = (pointer->x - m.at->x) / m.at->scale;
    const double ey = (pointer->y - m.at->y) / m.at->scale - 5;
    // The lean levels off smoothly and stays below 2.6 sideways and 1.8 vertically: ex = 30 gives
    // about 1.84, ex = 300 about 2.59.
    gaze = {2.6 * ex / std::sqrt(ex * ex + 900), 1.8 * ey / std::sqrt(ey * ey + 900)};
  }
  // Compares with the last gaze applied, not the last one requested, so slow pointer movement adds
  // up until it passes the threshold. This avoids restarting the springs for tiny changes.
  if (std::abs(gaze.first - m.gaze.first) < 0.12 && std::abs(gaze.second - m.gaze.second) < 0.12) return;
  m.gaze = gaze;
  draw::quietly([&] {
    Layer& face = *m.face_layer;
    const std::pair<const char*, double> keys[] = {{"transform.translation.x", gaze.first},
                                                   {"transform.translation.y", gaze.second}};
    for (const auto& [path, target] : keys) {
      // Read before set_key changes the model value, so that the spring starts from what is on
      // screen, even in the middle of an earlier move. With nothing presented it starts at the
      // target.
      const double shown = draw::presented(face, path).value_or(target);
      draw::set_key(face, path, target);
      if (animate) face.add(path, draw::spring(path, draw::Value(shown), 600, 44));
    }
  });
}

}  // namespace island::mascot
