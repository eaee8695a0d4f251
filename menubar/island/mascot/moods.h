// menubar/island/mascot/moods.h: the mascot's ten moods. A mood is a `Face`:
// which mouth, how the eyes are scaled, shifted and drawn, how strong the
// blush and the glow are, which props show and which endless motion plays.
// `Mascot::wear` (mascot.h) moves the figure from one face to the next; the
// faces, the drawn eyes and mouths and the keyframe helpers are here, as
// plain data and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menubar/island/draw/animation.h"
#include "menubar/island/mascot/pen.h"

namespace island::draw {
class Layer;
}

namespace island::mascot {

enum class Mood : std::uint8_t { Idle, Busy, Alert, Happy, Surprised, Worried, Asleep, Giggly, Wink, Dizzy };
inline constexpr std::size_t kMoods = 10;
const char* name(Mood mood);

struct Mouth {
  enum class Kind : std::uint8_t { None, Smile, Grin, O, Wavy, Flat };
  Kind kind = Kind::None;
  double size = 1.8;  // read by O only
  bool operator==(const Mouth&) const = default;
};

enum class EyeShape : std::uint8_t { Open, Joy, Rest, Squeeze, Spiral };

struct Face {
  Mouth mouth;
  std::pair<double, double> eye_scale{1, 1};
  std::pair<double, double> eye_shift{0, 0};  // design units, y downwards
  float cheeks = 0;
  float glow = 0;  // before the large perch's factor
  std::array<EyeShape, 2> eyes{EyeShape::Open, EyeShape::Open};  // left, right
  bool drop = false, badge = false, stars = false, zzz = false, blink = false;
  std::uint8_t drift = 0;  // 0 to 3: which endless body motion plays
  bool operator==(const Face&) const = default;
};

Face face_of(Mood mood);

// Whether the shape is drawn into the eye's arc layer (Joy, Rest, Squeeze).
bool drawn(EyeShape shape);
// The arc of a drawn shape for the eye at x (s = +1 left, −1 right); none
// for Open and Spiral, which leave the arc as it is.
std::optional<Pen> eye_path(EyeShape shape, double x, int s);
// The mouth's path; none for None.
std::optional<Pen> mouth_path(const Mouth& mouth);
// Smile, Wavy and Flat are stroked; Grin and O filled.
bool stroked(const Mouth& mouth);

// Keyframes at their key times over `duration`; `additive` values are
// offsets from what shows beneath them.
draw::Animation frames(std::string key_path, std::vector<double> values, std::vector<double> key_times,
                       bool additive, double duration);
// Swings `layer` endlessly between `from` and `to` added to its model value,
// one way per `duration`, from `time_offset` into the cycle.
void sway(draw::Layer& layer, std::string key, std::string key_path, double from, double to, double duration,
          double time_offset);

}  // namespace island::mascot
