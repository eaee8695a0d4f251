/*
 * Turns a mood into a face by table lookup, and a face's eye and mouth kinds into pens in the
 * design square. Shapes that need no drawn line return no path, which callers use as the signal to
 * leave the old one in place. Two small builders set up the keyframe and back-and-forth animations
 * that the mascot's loops share.
 */
#include "menubar/island/mascot/moods.h"

#include "menubar/island/draw/layer.h"

namespace island::mascot {
namespace {

using K = Mouth::Kind;
using E = EyeShape;

// Gives every mouth the size 1.8 and packs the two eyes into one array. The five flags in a row
// are easy to swap: drop, badge, stars, zzz, blink.
Face make(K mouth, std::pair<double, double> scale, std::pair<double, double> shift, float cheeks, float glow,
          E left, E right, bool drop, bool badge, bool stars, bool zzz, bool blink, std::uint8_t drift) {
  return Face{{mouth, 1.8}, scale, shift, cheeks, glow, {left, right}, drop, badge, stars, zzz, blink, drift};
}

// In Mood order.
const Face kFaces[kMoods] = {
    make(K::None, {1, 1}, {0, 0}, 0, 0.7f, E::Open, E::Open, false, false, false, false, true, 0),
    make(K::Flat, {1.05, 0.72}, {0.9, 1.4}, 0, 0.78f, E::Open, E::Open, false, false, false, false, true, 1),
    make(K::None, {1.1, 1.1}, {0, 0}, 0, 1.0f, E::Open, E::Open, false, true, false, false, true, 2),
    make(K::Smile, {1, 1}, {0, 0}, 0.4f, 0.88f, E::Joy, E::Joy, false, false, false, false, true, 0),
    make(K::O, {1.08, 1.12}, {0, 0}, 0, 0.9f, E::Open, E::Open, false, false, false, false, false, 0),
    make(K::Wavy, {1.04, 1.04}, {0, 0}, 0, 1.0f, E::Open, E::Open, true, true, false, false, true, 0),
    make(K::None, {1, 1}, {0, 0}, 0, 0.2f, E::Rest, E::Rest, false, false, false, true, true, 3),
    make(K::Grin, {1, 1}, {0, 0}, 0.7f, 0.95f, E::Squeeze, E::Squeeze, false, false, false, false, true, 0),
    make(K::Smile, {1, 1}, {0, 0}, 0.45f, 0.9f, E::Open, E::Joy, false, false, false, false, false, 0),
    make(K::Wavy, {1, 1}, {0, 0}, 0, 0.7f, E::Spiral, E::Spiral, false, false, true, false, false, 0),
};

// Indexed by the same number as the face table, so a new mood needs its entry at the same place in
// both.
constexpr const char* kNames[kMoods] = {"Idle",  "Busy",   "Alert",  "Happy", "Surprised",
                                        "Worried", "Asleep", "Giggly", "Wink",  "Dizzy"};

}  // namespace

const char* name(Mood mood) {
  const auto i = static_cast<std::size_t>(mood);
  return i < kMoods ? kNames[i] : "?";
}

// A value beyond the table gets the first row, the idle face, instead of reading past the end.
Face face_of(Mood mood) {
  const auto i = static_cast<std::size_t>(mood);
  return i < kMoods ? kFaces[i] : kFaces[0];
}

// The kinds for which eye_path returns a path; wear relies on the two agreeing when it shows the
// arc layer.
bool drawn(EyeShape shape) { return shape == E::Joy || shape == E::Rest || shape == E::Squeeze; }

std::optional<Pen> eye_path(EyeShape shape, double x, int s) {
  Pen p;
  switch (shape) {
    case E::Joy:
      p.move_to({x - 3.6, 47.4}).quad_to({x, 40.6}, {x + 3.6, 47.4});
      return p;
    case E::Rest:
      // The curve passes halfway to its control point, so the closed lid sags from y 45.4 to 46.9.
      p.move_to({x - 3.6, 45.4}).quad_to({x, 48.4}, {x + 3.6, 45.4});
      return p;
    case E::Squeeze:
      // With s = 1 at x = 43 the points run 40.2, 45.6, 40.2, a ">" for the left eye. With s = -1
      // at x = 57 they run 59.8, 54.4, 59.8, its mirror image.
      p.move_to({x - 2.8 * s, 42}).line_to({x + 2.6 * s, 45}).line_to({x - 2.8 * s, 48});
      return p;
    case E::Open:
    case E::Spiral:
      break;
  }
  return std::nullopt;
}

std::optional<Pen> mouth_path(const Mouth& mouth) {
  Pen p;
  switch (mouth.kind) {
    case K::None:
      return std::nullopt;
    case K::Smile:
      p.move_to({47.4, 54.5}).quad_to({50, 57.3}, {52.6, 54.5});
      break;
    case K::Grin:
      p.move_to({46.8, 54.1}).quad_to({50, 53.5}, {53.2, 54.1}).quad_to({52.8, 58.9}, {50, 58.9});
      p.quad_to({47.2, 58.9}, {46.8, 54.1}).close();
      break;
    case K::O:
      // The one kind that uses the mouth's size: 1.8 gives 2.7 across and 3.42 down.
      p.ellipse(50, 55.7, 1.5 * mouth.size, 1.9 * mouth.size);
      break;
    case K::Wavy:
      p.move_to({46.8, 55.5}).quad_to({48.4, 54.1}, {50, 55.5}).quad_to({51.6, 56.9}, {53.2, 55.5});
      break;
    case K::Flat:
      p.move_to({48.2, 55.1}).line_to({51.8, 55.1});
      break;
  }
  return p;
}

// Separates line mouths from the closed shapes, Grin and O, which are filled. None also yields
// false, but wear finds no path for it first and never asks.
bool stroked(const Mouth& mouth) { return mouth.kind == K::Smile || mouth.kind == K::Wavy || mouth.kind == K::Flat; }

// Values and key times pair up by position, so both lists need the same length; times are
// fractions of the duration from 0 to 1.
draw::Animation frames(std::string key_path, std::vector<double> values, std::vector<double> key_times,
                       bool additive, double duration) {
  draw::Animation a = draw::keyframes(std::move(key_path), std::move(values), duration);
  a.key_times = std::move(key_times);
  a.additive = additive;
  return a;
}

// Being additive, from and to are offsets from the layer's own value: the badge's 0 to 0.16 on
// scale swings between 1 and 1.16. The caller's key is also what loops later uses to remove it.
void sway(draw::Layer& layer, std::string key, std::string key_path, double from, double to, double duration,
          double time_offset) {
  draw::Animation a = draw::tween(std::move(key_path), from, to, duration, 0);
  a.timing = draw::Timing::ease_in_out();
  a.additive = true;
  layer.add(std::move(key), draw::forever(std::move(a), true, time_offset));
}

}  // namespace island::mascot
