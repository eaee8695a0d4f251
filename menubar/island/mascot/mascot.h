// menubar/island/mascot/mascot.h: the island's mascot, a cream hull with a
// cabin and a pitched roof, two eyes, a mouth, blush cheeks and a warm glow,
// with props for its moods (sweat drop, badge, orbiting stars, spiral eyes),
// seasonal hats and particle sprays. `Mascot::create` builds every layer
// once; `wear` moves it from one mood's face to another's; `put_on` changes
// its hat. Where it sits, what it does and where it looks are decided by the
// island controller.
//
// Every layer of the figure but the glow and the emitters spans the 100 ×
// 100 design square (origin bottom left in layer terms); the figure is
// placed and scaled through `root` alone. `root` goes into the island's
// holder layer, `burst` then `steady` into its body layer.
//
// Main thread only, as the layers are.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/mascot/figure.h"
#include "menubar/island/mascot/moods.h"

namespace island::mascot {

// A plain layer over its parent's design square whose rotations and scales
// turn about the design point (x, y).
draw::LayerRef pivot(double x, double y);
// A shape layer over the design square painted with `pen`, round caps and
// joins, at `contents_scale`.
draw::LayerRef shape(const Pen& pen, std::optional<Rgb> fill, std::optional<Rgb> stroke, double line_width,
                     double contents_scale, double fill_alpha = 1);
// Sets the layer's path to the design-space `ops`; fill clear without one;
// without a stroke the stroke is clear and the line width left as it was.
void paint(draw::Layer& layer, const std::vector<layout::PathOp>& ops, std::optional<draw::Colour> fill,
           std::optional<draw::Colour> stroke, double line_width);
// A point emitter that gives off nothing until asked (birth rate 0).
draw::LayerRef emitter();

struct EyeLayers {
  draw::LayerRef root;    // eye scale, shift and glance
  draw::LayerRef open;    // the open eye; blinks squash it
  draw::LayerRef arc;     // the drawn eye (joy, rest, squeeze)
  draw::LayerRef spiral;  // the dizzy spiral
};

class Mascot {
 public:
  // Builds the figure, its particle images from the kit's symbols (a
  // symbol the kit does not draw leaves its spray empty). `shape_scale`:
  // the shape layers' contents scale (the larger of the screen's and 2).
  static Mascot create(draw::Kit& kit, double shape_scale);

  // Wears `mood`: the face's opacities fade, eye transforms spring, drawn
  // eyes and the mouth pop in and the endless loops of what changed restart.
  // `animate` false (reduced motion) sets every end state at once and leaves
  // the loops as they are. The same face twice changes nothing.
  void wear(Mood mood, bool animate);
  // Rebuilds the hat's layers when `hat` differs from the one worn.
  void put_on(std::optional<Hat> hat);

  struct At {
    double x = 0, y = 0;  // centre, in the holder layer's coordinates
    double scale = 1;     // design units to points
  };
  std::optional<At> at;
  std::optional<Face> face;
  struct Timed {
    Mood mood = Mood::Idle;
    std::optional<std::chrono::steady_clock::time_point> until;
  } timed;
  std::uint8_t taps = 0;
  std::optional<std::chrono::steady_clock::time_point> last_tap;

  draw::LayerRef root, glow, drift, body, face_layer;
  std::array<EyeLayers, 2> eyes;  // left, right
  draw::LayerRef hull, mouth, cheeks, drop, badge, hat, orbit, stars;
  draw::LayerRef burst, steady;
  Sprays sprays;

  double shape_scale = 2;
  std::pair<double, double> gaze{0, 0};
  bool large = false;
  std::optional<Hat> hat_worn;
  Mood base = Mood::Idle;

 private:
  Mascot() = default;
  void fade(draw::Layer& layer, double target, bool animate);
  void settle(draw::Layer& layer, const char* key_path, double target, bool animate);
  void loops(const std::optional<Face>& previous, const Face& face);
};

}  // namespace island::mascot
