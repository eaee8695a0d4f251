// menubar/island/draw/layer.h: the island's layer tree, our stand-in for the
// platform's compositing layers. A layer is a rectangle in its parent's
// coordinates (origin bottom left, y up) with a background, contents, an
// optional shape, gradient, text or particle emitter, a mask, a shadow and
// sublayers drawn above it in order (z position first). The drawable parts
// themselves are in parts.h.
//
// Geometry follows the platform: `bounds` gives the layer's own coordinate
// space, `position` is where its `anchor` (a unit point of the bounds; 0.5,
// 0.5 by default) sits in the parent, and the transform (scale, rotation,
// translation) turns about that anchor. `frame()` and `set_frame()` read
// and write position and bounds together, as the platform's frame does.
//
// Layers have no implicit animations: setting a property changes the model
// value at once, inside a `Transaction` or not. What moves on screen are
// the explicit animations added under keys (`add`); the animator (see
// animator.h) turns model values and animations into what is shown.
//
// Main thread only. Layers are shared: a parent holds its sublayers, a
// layer knows its parent only while it is attached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menubar/island/draw/animation.h"
#include "menubar/island/draw/geometry.h"
#include "menubar/island/draw/parts.h"

namespace island::draw {

class Layer;
using LayerRef = std::shared_ptr<Layer>;

// The animatable numbers of a layer, each reachable by its key path.
struct Numbers {
  Point position;
  Point anchor{0.5, 0.5};
  Box bounds;
  double z_position = 0;
  double opacity = 1;
  // "transform.scale.x" and ".y" ("transform.scale" sets both),
  // "transform.rotation.z" (radians, counter-clockwise on screen),
  // "transform.translation.x" and ".y".
  double scale_x = 1, scale_y = 1, rotation = 0, translate_x = 0, translate_y = 0;
  double corner_radius = 0;
  double border_width = 0;
  double line_width = 1;
  double stroke_start = 0, stroke_end = 1;
  double line_dash_phase = 0;
  double shadow_opacity = 0, shadow_radius = 3;
  Point shadow_offset{0, -3};
  double blur_radius = 0;  // "filters.blur.inputRadius"
  double birth_rate = 1;   // the emitter's multiplier of its cells' rates
};

// The key paths a layer answers, and their number of components.
// Reading or writing any other path does nothing and answers none.
std::optional<Value> read_key(const Numbers& numbers, std::string_view key_path);
bool write_key(Numbers& numbers, std::string_view key_path, const Value& value);

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static LayerRef make(std::string name = "");
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  std::string name;

  // Model values. Change them directly or through `set_key`.
  Numbers model;
  bool hidden = false;
  bool masks_to_bounds = false;
  Colour background;
  Colour border;
  ImageRef contents;
  Gravity gravity = Gravity::Resize;
  double contents_scale = 1;
  std::optional<Shape> shape;
  std::optional<Gradient> gradient;
  std::optional<Text> text;
  std::optional<Emitter> emitter;
  std::optional<Shadow> shadow;
  // Only its alpha counts: the layer shows where the mask is opaque. The
  // mask is laid out in this layer's coordinates and is not a sublayer.
  LayerRef mask;

  // The frame in the parent's coordinates, ignoring the transform.
  Box frame() const;
  void set_frame(const Box& frame);
  Size size() const { return {model.bounds.width, model.bounds.height}; }

  // Sublayers, drawn in order above the layer itself.
  const std::vector<LayerRef>& sublayers() const { return sublayers_; }
  void add_sublayer(LayerRef layer);
  void insert_sublayer(LayerRef layer, std::size_t index);
  // Detaches the layer from its parent; nothing when it has none.
  void remove_from_parent();
  void remove_all_sublayers();
  Layer* parent() const { return parent_; }

  // Sets the model value at a key path; false for a path layers lack.
  bool set_key(std::string_view key_path, const Value& value);
  std::optional<Value> key(std::string_view key_path) const;

  // Adds `animation` under `key`, replacing what ran under that key. Its
  // begin time, when 0, becomes the current transaction's time. Under
  // reduced motion (see animator.h) only short fades are kept: anything
  // else is dropped and the model value, already the end state, shows.
  void add(std::string key, Animation animation);
  const Animation* animation(std::string_view key) const;
  std::vector<std::string> animation_keys() const;
  void remove_animation(std::string_view key);
  void remove_all_animations();
  const std::vector<std::pair<std::string, Animation>>& animations() const { return animations_; }

  // The numbers shown at media time `now`: the model values with every
  // running animation applied, in the order added.
  Numbers presented_at(double now) const;
  // The shape's path ("path") or the shadow's ("shadowPath") shown at
  // `now`; none when the layer has no such path.
  std::optional<Path> presented_path(std::string_view key_path, double now) const;
  // Whether the layer has been through a display step (the platform has
  // no presentation of a layer before it has been on screen).
  bool on_screen() const { return on_screen_; }

 private:
  friend class Animator;
  explicit Layer(std::string name) : name(std::move(name)) {}

  Layer* parent_ = nullptr;
  std::vector<LayerRef> sublayers_;
  std::vector<std::pair<std::string, Animation>> animations_;
  bool on_screen_ = false;
};

// A group of layer changes. Layers have no implicit animations, so
// changes inside one take effect as they are made, as with actions turned
// off; what a transaction adds is one media time for every animation added
// inside it, so they all start together. Transactions nest; the outermost
// one fixes the time.
class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The media time of the open transaction, else the clock's now.
  static double time();
};

// Runs `steps` inside one transaction.
void quietly(const std::function<void()>& steps);

// Depth-first, pre-order search below `root` (never `root` itself) for a
// layer named `name`.
LayerRef sublayer(const Layer& root, std::string_view name);

}  // namespace island::draw
