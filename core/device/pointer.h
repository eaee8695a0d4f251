// core/device/pointer.h: the user's mouse or trackpad on a streamed phone
// screen, turned into the gestures a phone understands: taps, long presses,
// swipes, swipes in from an edge, and scrolls.
//
// A small state machine with fixed thresholds, fed one event at a time and
// ticked while the events are quiet, so that a long press or a scroll is
// given without a further event. It starts nothing and takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace device {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

enum class ScreenEdge { Left, Right, Top, Bottom };

namespace pointer {
struct Press {
  Point at;
};
struct Move {
  Point at;
};
struct Release {
  Point at;
};
struct Wheel {
  Point at;
  Point delta;
};
}  // namespace pointer
using PointerEvent = std::variant<pointer::Press, pointer::Move, pointer::Release, pointer::Wheel>;

namespace gesture {
struct Tap {
  Point at;
  bool operator==(const Tap&) const = default;
};
struct Down {
  Point at;
  bool operator==(const Down&) const = default;
};
struct Up {
  Point at;
  bool operator==(const Up&) const = default;
};
struct Swipe {
  Point from, to;
  std::uint64_t ms = 0;
  bool operator==(const Swipe&) const = default;
};
struct Edge {
  ScreenEdge edge = ScreenEdge::Left;
  bool operator==(const Edge&) const = default;
};
struct Scroll {
  Point from, to;
  bool operator==(const Scroll&) const = default;
};
}  // namespace gesture
using PointerGesture =
    std::variant<gesture::Tap, gesture::Down, gesture::Up, gesture::Swipe, gesture::Edge, gesture::Scroll>;

// A move counts beyond this distance from the press point, in points.
inline constexpr float kMoveSlop = 10.0F;
// A still press this long is a long press.
inline constexpr std::uint64_t kLongPressMs = 500;
// A swipe lasts at most this long.
inline constexpr std::uint64_t kSwipeMaxMs = 3000;
// The width of the bands along the screen's edges, in points.
inline constexpr float kEdgeBand = 4.0F;
// Wheel deltas are summed this long before one scroll is given.
inline constexpr std::uint64_t kWheelMs = 120;

class PointerTracker {
 public:
  PointerTracker(float width, float height) : width_(width), height_(height) {}
  void set_screen(float width, float height) {
    width_ = width;
    height_ = height;
  }

  std::vector<PointerGesture> feed(const PointerEvent& event, std::uint64_t now_ms);
  // Called after every event and regularly between them.
  std::vector<PointerGesture> tick(std::uint64_t now_ms);

  // When tick has something to give: a still press becoming a long press, a
  // pending scroll ending; none while there is nothing to wait for.
  std::optional<std::uint64_t> hold_deadline() const {
    if (phase_ != Phase::Pressed || moved_) return std::nullopt;
    return press_ms_ + kLongPressMs;
  }
  std::optional<std::uint64_t> scroll_deadline() const {
    if (!scroll_pending_) return std::nullopt;
    return scroll_ms_ + kWheelMs;
  }

 private:
  enum class Phase { Pressed, Held, Released };

  void flush_scroll(std::vector<PointerGesture>& out);
  Point clamp(Point p) const;

  float width_ = 0, height_ = 0;
  Point press_at_;
  std::uint64_t press_ms_ = 0;
  std::optional<ScreenEdge> press_edge_;
  bool moved_ = false;
  Phase phase_ = Phase::Released;

  bool scroll_pending_ = false;
  Point scroll_at_;
  std::uint64_t scroll_ms_ = 0;
  Point scroll_sum_;
};

}  // namespace device
