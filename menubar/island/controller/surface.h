// menubar/island/controller/surface.h: the window the island is drawn in, as
// the controller sees it. A platform gives one: the GTK window on a desktop,
// the headless platform's dump files in tests. The controller owns the layer
// tree and tells the surface where the window goes, when it shows, what it
// says to a screen reader, and when what it shows has changed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "menubar/island/draw/layer.h"
#include "menubar/island/model/place.h"

namespace island {

class Surface {
 public:
  virtual ~Surface() = default;

  // The window's frame in screen points (origin bottom left, y up).
  virtual void set_frame(const Frame& frame) = 0;
  // Shows the window above everything without taking focus; hides it.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // The pointer in screen points (origin bottom left, y up).
  virtual Point pointer() const = 0;
  // The accessibility label, and a spoken announcement of it.
  virtual void set_label(const std::string& label) = 0;
  virtual void announce(const std::string& text) = 0;
  // The layer tree below `root` changed or animates; `outline` is the
  // island's shape on the window (layer coordinates) for a window that must
  // be shaped to it. `record`: what the present did (view, layout, changed
  // layers), none for a change of the timers alone.
  virtual void changed(const draw::Layer& root, const std::optional<draw::Path>& outline,
                       const nlohmann::ordered_json* record) = 0;
  // A tap felt under the pointer, where the platform has them: pattern 0 a
  // click, 1 reaching another row or control, 2 the island opening. A
  // desktop without them feels nothing.
  virtual void haptic(int) {}
  // Pops a context menu up at the window point (x, y), y down from the
  // window's top: each entry a title and a tag, `pick` called on the main
  // thread with the tag of the one chosen. A surface without menus ignores it.
  using MenuEntries = std::vector<std::pair<std::string, std::int64_t>>;
  virtual void popup(const MenuEntries&, double, double, std::function<void(std::int64_t)>) {}

  // Set by the island: runs the display step of its layer tree (what a frame
  // shows); true while an animation still runs. A window that draws frames
  // calls it once a frame.
  std::function<bool()> step;
};

// A surface that shows nothing and remembers its state (no platform window).
class NoSurface : public Surface {
 public:
  void set_frame(const Frame& frame) override { frame_ = frame; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  bool visible() const override { return visible_; }
  Point pointer() const override { return {}; }
  void set_label(const std::string& label) override { label_ = label; }
  void announce(const std::string&) override {}
  void changed(const draw::Layer&, const std::optional<draw::Path>&, const nlohmann::ordered_json*) override {}

  const Frame& frame() const { return frame_; }
  const std::string& label() const { return label_; }

 private:
  Frame frame_;
  bool visible_ = false;
  std::string label_;
};

}  // namespace island
