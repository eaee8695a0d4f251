// menubar/island/feedback.h: how the shown island answers the pointer and
// the microphone. A soft light slides behind the hover row under the
// pointer, controls light up under it, the small island swells while the
// pointer rests on it, the mascot looks at it, the voice bars follow the
// input level, and the whole island shakes to draw attention.
//
// These are the island controller's operations over its own state
// (`Feedback`) and layers (`Scene`, borrowed for one call): the controller
// calls `hover` for every pointer move over the island, `level` for every
// voice level sample and `shake` when the model asks for attention, and
// `present` calls `light` and `swell` to reset them when the content
// changes.
//
// Pointer positions are panel points (x from the panel's left edge, y down
// from its top); the rows and controls are island coordinates, so a point
// (x, y) is tested as (x − left, y). Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "menubar/island/draw/items.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/records.h"
#include "menubar/island/mascot/mascot.h"

namespace island::model {
struct View;
}

namespace island::feedback {

inline constexpr std::size_t kLevels = 12;

// What the island shows, as far as swelling cares.
enum class Shown : std::uint8_t { Nothing, Rest, Dots, Other };

// The kind of `view` (none: nothing shown).
Shown kind_of(const model::View* view);

// The controller's pointer and voice state.
struct Feedback {
  std::optional<std::size_t> lit;      // the hover row the light sits on
  std::optional<std::size_t> hot;      // the control under the pointer
  std::optional<std::size_t> pressed;  // the control held down (the caller's)
  bool swollen = false;
  std::array<double, kLevels> levels{};  // oldest first
};

// The controller's layers and the shown island, borrowed for one call.
struct Scene {
  draw::Layer* light = nullptr;  // the row light
  draw::Layer* body = nullptr;   // the island's body (anchored at its top centre)
  draw::Layer* root = nullptr;   // what shakes
  draw::Layer* content = nullptr;  // the shown content layer, if any
  const std::vector<draw::Control>* controls = nullptr;
  mascot::Mascot* mascot = nullptr;  // none while the figure is not built
  double canvas_height = 0;
  // The shown island: its layout (none while nothing is shown), kind, left
  // edge on the canvas, and whether it is on its way out.
  const layout::Layout* shown = nullptr;
  Shown kind = Shown::Nothing;
  double left = 0;
  bool hiding = false;
};

// Whether the panel point (x, y) falls on the shown island: its rectangle,
// 6 points wider on the left, right and bottom while swollen. Nothing is
// inside while nothing is shown or the island is hiding.
bool inside(const Feedback& state, const Scene& scene, double x, double y);

// Light, swell, gaze and the hot control for the pointer at (x, y); true
// when the pointer has just come onto another control or the light has just
// moved onto a row under it (worth a haptic tick). Moves only without
// `reduce_motion`. Nothing shown: false, nothing changes.
bool hover(Feedback& state, const Scene& scene, bool reduce_motion, double x, double y);

// Puts the light on hover row `row` of `rows` (`over`) or takes it off;
// false when nothing changed.
bool light(Feedback& state, const Scene& scene, bool over, std::size_t row, const std::vector<layout::Rect>& rows,
           bool animate);

// Swells (`on`) or relaxes the island's body; nothing when already so.
void swell(Feedback& state, const Scene& scene, bool on, bool animate);

// Records a level (clamped to 0..1; the oldest is dropped) and redraws the
// content's "bars", the oldest level on the first bar.
void level(Feedback& state, const Scene& scene, double value);

// The attention shake on `root`, whatever the motion setting (the caller
// decides).
void shake(draw::Layer& root);

}  // namespace island::feedback
