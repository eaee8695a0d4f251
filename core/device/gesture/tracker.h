// core/device/gesture/tracker.h: the gestures a user makes on a device's
// live view, recognised from the pointer and wheel events the view sends: a
// tap, a press held still (touch down, then touch up at the release), a
// drag, a swipe in from an edge, and a scroll gathered from wheel movements.
// Points are the device's screen points; times are milliseconds. No clock of
// its own: the caller feeds the time, and ticks it at the deadlines it gives.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace gesture {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class Edge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct LiveGesture {
  enum class Type : std::uint8_t { Tap = 0, TouchDown = 1, TouchUp = 2, Drag = 3, EdgeSwipe = 4, Scroll = 5 };
  Type type = Type::Tap;
  Point from;  // the point of a tap, a touch, or where a drag or scroll starts
  Point to;    // where a drag or scroll ends
  std::uint32_t ms = 0;  // a drag's duration
  Edge edge = Edge::Left;
  friend bool operator==(const LiveGesture&, const LiveGesture&) = default;
};

enum class PointerKind : std::uint8_t { Press, Release, Move };

class GestureTracker {
 public:
  // A press held this long without moving becomes a touch down.
  static constexpr std::uint64_t kHoldMs = 500;
  // A wheel movement ends this long after its last event.
  static constexpr std::uint64_t kWheelMs = 120;
  // Farther than this from the press, the pointer drags.
  static constexpr float kSlop = 8;
  // A drag that starts this close to an edge and goes inward is an edge swipe.
  static constexpr float kEdgeMargin = 12;
  static constexpr float kEdgeTravel = 40;

  void set_screen(float width, float height);
  std::vector<LiveGesture> pointer(PointerKind kind, Point at, std::uint64_t now);
  std::vector<LiveGesture> wheel(Point at, float dx, float dy, std::uint64_t now);
  std::vector<LiveGesture> tick(std::uint64_t now);

  // When tick has something to do: the hold of a still press, the end of a
  // wheel movement; none while idle.
  std::optional<std::uint64_t> hold_deadline() const;
  std::optional<std::uint64_t> wheel_deadline() const;

 private:
  Point clamp(Point p) const;
  std::optional<LiveGesture> close_wheel();

  float width_ = 0, height_ = 0;
  bool pressed_ = false;
  bool moved_ = false;
  bool held_ = false;  // the touch down went out
  Point press_at_;
  std::uint64_t press_ms_ = 0;
  Point last_;
  bool wheeling_ = false;
  Point wheel_from_;
  float wheel_dx_ = 0, wheel_dy_ = 0;
  std::uint64_t wheel_ms_ = 0;
};

}  // namespace gesture
