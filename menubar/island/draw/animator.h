// menubar/island/draw/animator.h: the one animator of the app. It reads the
// app's clock (media seconds, monotonic), tells layers the current media
// time, carries the reduce-motion setting, and runs the display step: what
// the platform's compositor does once a frame. A layer has a presentation
// (what is on screen) only after a display step has seen it; before that
// `presented` answers none and callers use their defaults.
//
// One animator is current on a thread at a time (the newest alive); layers
// ask it for the time and the motion setting. Without one, the media time
// is the steady clock and motion is allowed.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "menubar/island/draw/animation.h"
#include "menubar/island/draw/geometry.h"

namespace island::draw {

class Layer;

class Animator {
 public:
  using Clock = std::function<double()>;
  // `clock` gives media seconds; the steady clock when empty.
  explicit Animator(Clock clock = {});
  ~Animator();
  Animator(const Animator&) = delete;
  Animator& operator=(const Animator&) = delete;

  static Animator* current();
  // The current animator's clock, else the steady clock.
  static double media_time();
  // Whether the current animator asks for reduced motion.
  static bool reduced();

  double now() const;
  void set_reduce_motion(bool on) { reduce_motion_ = on; }
  bool reduce_motion() const { return reduce_motion_; }

  // The display step over the tree below `root`: every layer is on screen
  // from now, and finished animations that end on completion are removed.
  // Answers whether any animation still runs (another frame is needed).
  bool display(Layer& root);

 private:
  static bool display_tree(Layer& layer, double now);

  Clock clock_;
  bool reduce_motion_ = false;
  Animator* previous_ = nullptr;
};

// The value on screen at the key path now; none before the layer has been
// displayed or for a path layers lack.
std::optional<double> presented(const Layer& layer, std::string_view key_path);
// The path on screen now ("path", "shadowPath"); none before the layer has
// been displayed or when it has no such path.
std::optional<Path> presented_path(const Layer& layer, std::string_view key_path);
// Sets the model value (for example "transform.scale") to `value`.
void set_key(Layer& layer, std::string_view key_path, double value);

}  // namespace island::draw
