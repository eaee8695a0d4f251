// menubar/island/draw/animation.h: explicit animations of a layer's numeric
// properties. An animation is data: what key path it drives, its values
// (from and to, or keyframes with key times), its timing curve or spring,
// and when and how often it runs. A layer keeps its animations under short
// keys; `at` gives the value an animation shows at a media time, so the
// animator and the renderer read the same numbers.
//
// Times are media seconds on the animator's clock (see animator.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "menubar/island/draw/geometry.h"

namespace island::draw {

// The value of a key path: one number for most ("opacity", "strokeEnd"),
// two for "position" and "anchorPoint".
struct Value {
  std::array<double, 2> v{};
  std::uint8_t n = 1;

  Value() = default;
  Value(double x) : v{x, 0}, n(1) {}
  Value(double x, double y) : v{x, y}, n(2) {}
  double operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
  friend bool operator==(const Value&, const Value&) = default;
};

// A timing curve: a cubic Bézier from (0, 0) to (1, 1) through two control
// points, or straight (linear).
struct Timing {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  bool straight = true;

  // The eased fraction of the linear fraction `t` (0 to 1).
  double at(double t) const;

  static Timing linear() { return {}; }
  static Timing bezier(double x1, double y1, double x2, double y2) { return {x1, y1, x2, y2, false}; }
  // The platform's "easeInEaseOut".
  static Timing ease_in_out() { return bezier(0.42, 0, 0.58, 1); }
  // The house curve: a fast start that settles gently, no overshoot.
  static Timing house() { return bezier(0.16, 1.0, 0.3, 1.0); }
};

// A mass-spring-damper released from the animation's from value toward its
// to value (the model value when `to` is absent).
struct Spring {
  double mass = 1, stiffness = 100, damping = 10;
  // Toward the target, in units of the distance per second.
  double initial_velocity = 0;

  // The damped oscillator's displacement at time t, as a fraction of the
  // starting distance: 1 at t = 0, settling to 0.
  double displacement(double t) const;
  // The time after which the displacement stays within 0.1 % of the start.
  double settling_duration() const;
};

struct Animation {
  enum class Kind : std::uint8_t { Basic, Keyframes, Spring };

  Kind kind = Kind::Basic;
  std::string key_path;
  // Basic and spring: where it starts and ends; an absent end is the
  // layer's model value, an absent start the model value too.
  std::optional<Value> from, to;
  // Basic and spring on "path" or "shadowPath": the paths it runs between
  // (an absent end is the model path). Paths of the same steps move point
  // by point; others jump to the end.
  std::optional<Path> from_path, to_path;
  // Keyframes: the values, and the fraction of the duration at which each
  // is reached (evenly spread when empty or of another length).
  std::vector<double> values;
  std::vector<double> key_times;
  Timing timing;
  Spring spring;

  double duration = 0.25;
  // The media time it starts at; 0 takes the time of the transaction in
  // which it is added.
  double begin_time = 0;
  double time_offset = 0;
  double repeat_count = 1;  // +infinity repeats forever
  bool autoreverses = false;
  bool fill_backwards = false;   // the start value shows before begin_time
  // Its values are added to what shows beneath it (the model value and
  // earlier animations) instead of replacing it.
  bool additive = false;
  bool removed_on_completion = true;

  // One run's length (a spring's is its settling duration).
  double cycle() const;
  // Everything from the begin time to the end, repeats and reversals
  // included; +infinity for an endless one.
  double active_duration() const;
  bool endless() const;
  bool finished(double now) const;
  // The value shown at media time `now` over the model value `model`;
  // none when the animation shows nothing then (before its start without
  // fill, or after its end when it is removed on completion).
  std::optional<Value> at(double now, const Value& model) const;
  // The same for a path animation over the model path.
  std::optional<Path> path_at(double now, const Path& model) const;

 private:
  // How far between start and end the animation shows at `now` (keyframes:
  // the eased fraction of the run); none when it shows nothing then.
  std::optional<double> progress(double now) const;
};

// The kit's ready-made animations (each new and unattached; the caller adds
// it to a layer under a key).
// `from` to `to` over `duration` on the house curve; a positive delay
// starts it that much after now with the from value showing meanwhile.
Animation tween(std::string key_path, double from, double to, double duration, double delay);
Animation tween(std::string key_path, Value from, Value to, double duration, double delay);
// Mass 1, ending at the model value, lasting its settling duration.
Animation spring(std::string key_path, Value from, double stiffness, double damping);
// The same from a path ("path", "shadowPath") to the model path.
Animation spring(std::string key_path, Path from, double stiffness, double damping);
Animation tween(std::string key_path, Path from, Path to, double duration, double delay);
// Evenly timed values over `duration`.
Animation keyframes(std::string key_path, std::vector<double> values, double duration);
// Repeats `animation` forever, from `time_offset` into its cycle.
Animation forever(Animation animation, bool autoreverses, double time_offset);

}  // namespace island::draw
