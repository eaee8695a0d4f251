// menubar/island/controller/island.h: the island on screen. `Island` holds the
// window (a Surface the platform gives), the fixed layer tree the island is
// drawn in, the mascot, what is shown and the timers that finish entrances
// and exits. `present` turns the model's view into layers (present.cpp);
// `tick` runs the timers that came due; the pointer feedback (hover light,
// swell, voice bars, shake; feedback.cpp) works on the same state.
//
// Geometry: the island's own points have their origin at its top left, y
// down; layers have theirs at the bottom left, y up, so an island rectangle
// (x, y, w, h) sits at (left + x, canvas height − y − h).
//
// Instants are monotonic. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "menubar/island/controller/surface.h"
#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/items.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/records.h"
#include "menubar/island/mascot/mascot.h"
#include "menubar/island/model/place.h"
#include "menubar/island/model/view.h"

namespace island {

using Instant = std::chrono::steady_clock::time_point;

// The window is always this wide; its height is the larger of the island's
// height + 44 and 440.
inline constexpr double CANVAS_WIDTH = 584;

// The six fixed layers, made once.
struct Scene {
  draw::LayerRef body;    // the island as a whole; its scale is what swells
  draw::LayerRef shadow;  // only a drop shadow along the outline
  draw::LayerRef fill;    // the black shape; its stroke shows under increased contrast
  draw::LayerRef holder;  // clipped to the outline by `mask`
  draw::LayerRef mask;
  draw::LayerRef light;   // the hover light behind a row
};

// What the island shows now.
struct Shown {
  layout::Layout layout;
  model::View view;
  Place place;
  double left = 0;  // the island's left edge on the canvas
};

// Two places count as the same for the island: same centre, top and kind,
// and for a housing the same housing and room.
bool same_place(const Place& a, const Place& b);

class Island {
 public:
  using Clock = std::function<Instant()>;

  // The window, layers and mascot built; nothing shown. `clock` gives the
  // monotonic now (the steady clock when empty); `scale` is the screen's
  // pixels per point (none: no screen, 2).
  explicit Island(std::unique_ptr<Surface> surface, Clock clock = {}, std::optional<double> scale = std::nullopt);
  ~Island();
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  // Shows, updates or hides the island for `view` at `place`.
  void present(const model::View& view, const std::optional<Place>& place, bool reduce_motion,
               bool increase_contrast);
  // Runs every timer that has come due.
  void tick();
  // The earliest pending timer: the exit's end, the unblur, a leaving
  // layer's removal, the mascot's timed mood. None when nothing is pending.
  std::optional<Instant> next_deadline() const;
  // Whether the pointer is over the visible island.
  bool under_pointer() const;

  // Pointer feedback: the light behind row `row` of `rows` (when `over`) or
  // off; false when nothing changed.
  bool light(bool over, std::size_t row, const std::vector<layout::Rect>& rows, bool animate, double left);
  // Swells the small island under the pointer, or relaxes it.
  void swell(bool on, bool animate);
  // Updates light, swell, gaze and the hot control for the pointer at (x, y)
  // in window points; true when it just reached another control or row.
  bool hover(bool reduce_motion, double x, double y);
  // Records a voice level (0 to 1) and redraws the voice bars.
  void level(double value);
  // The attention shake; the record names it.
  void shake() const;

  // The mascot's seat for a shown perch (holder coordinates: origin bottom
  // left, y up) or none, and its acts (0 cheer, 1 bob, 2 love, 3 nod, 4 gulp,
  // 5 and above poke).
  void perch(const std::optional<layout::Perch>& seat, bool animate);
  void act(std::uint8_t action, bool animate);

  // Whether an animation still runs (the window needs another frame); the
  // display step of the tree at the animator's now.
  bool display();
  Instant now() const;
  // The animator's media time (seconds) of an instant.
  double media(Instant at) const;

  // State, open to the feedback and mascot code beside this class.
  std::unique_ptr<Surface> surface;
  Clock clock;
  draw::Animator animator;
  draw::Kit kit;
  draw::LayerRef root;
  Scene scene;
  std::optional<mascot::Mascot> mascot;
  draw::LayerRef content;
  std::optional<std::size_t> lit;
  std::optional<std::size_t> hot;
  std::optional<std::size_t> pressed;
  std::vector<std::pair<draw::LayerRef, Instant>> leaving;
  std::vector<double> levels = std::vector<double>(12, 0.0);
  std::vector<draw::Control> controls;
  std::optional<Shown> shown;
  std::optional<Instant> unblur_at;
  std::optional<Instant> hide_at;
  draw::Size canvas{0, 0};
  bool swollen = false;
  bool blur = false;
  // The outline last set on `fill` (what a shaped window follows).
  std::optional<draw::Path> outline;

 private:
  void exit(bool reduce_motion);
  Instant epoch_;
};

}  // namespace island
