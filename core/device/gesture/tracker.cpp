/*
 * Turns raw pointer and wheel events into finished gestures with a small state machine. A press
 * stays open until its release, and tick at hold_deadline may turn it into a touch down. Wheel
 * events add up until tick at wheel_deadline, or a new press, closes them into one scroll. Wheel
 * events are dropped during a press, so the two never run at once. Clamping and the right and
 * bottom edges work only once the screen size is set.
 */
#include "core/device/gesture/tracker.h"

#include <algorithm>
#include <cmath>

namespace gesture {

void GestureTracker::set_screen(float width, float height) {
  width_ = width;
  height_ = height;
}

// An unset size leaves that axis as it is; with a width of 390, x = 400 becomes 389.
Point GestureTracker::clamp(Point p) const {
  if (width_ > 0) p.x = std::clamp(p.x, 0.0F, width_ - 1);
  if (height_ > 0) p.y = std::clamp(p.y, 0.0F, height_ - 1);
  return p;
}

std::optional<LiveGesture> GestureTracker::close_wheel() {
  if (!wheeling_) return std::nullopt;
  wheeling_ = false;
  // Content follows the fingers: scrolling down drags the screen up.
  LiveGesture g;
  g.type = LiveGesture::Type::Scroll;
  g.from = wheel_from_;
  g.to = clamp(Point{wheel_from_.x - wheel_dx_, wheel_from_.y - wheel_dy_});
  wheel_dx_ = wheel_dy_ = 0;
  // Movements that cancel out, or a clamp back onto the start, make no scroll.
  if (g.from == g.to) return std::nullopt;
  return g;
}

std::vector<LiveGesture> GestureTracker::pointer(PointerKind kind, Point at, std::uint64_t now) {
  std::vector<LiveGesture> out;
  at = clamp(at);
  if (kind == PointerKind::Press) {
    if (std::optional<LiveGesture> s = close_wheel()) out.push_back(*s);
    pressed_ = true;
    moved_ = false;
    held_ = false;
    press_at_ = last_ = at;
    press_ms_ = now;
    return out;
  }
  if (!pressed_) return out;  // moves without a press, or a stray release
  if (kind == PointerKind::Move) {
    last_ = at;
    // Stays set once passed, so a pointer that comes back to its start is still no tap.
    if (!held_ && std::hypot(at.x - press_at_.x, at.y - press_at_.y) > kSlop) moved_ = true;
    return out;
  }
  // Release.
  pressed_ = false;
  if (held_) {
    out.push_back(LiveGesture{LiveGesture::Type::TouchUp, at, at, 0, Edge::Left});
    return out;
  }
  // Measured again because the release may land at a point no move reported.
  if (!moved_ && std::hypot(at.x - press_at_.x, at.y - press_at_.y) <= kSlop) {
    out.push_back(LiveGesture{LiveGesture::Type::Tap, press_at_, press_at_, 0, Edge::Left});
    return out;
  }
  const float dx = at.x - press_at_.x, dy = at.y - press_at_.y;
  std::optional<Edge> edge;
  // A press at x = 5 released at x = 60 travels 55 and counts as Left if it moved less vertically.
  // The larger-axis tests are strict, so at most one edge is set and an exact diagonal stays a
  // drag.
  if (press_at_.x < kEdgeMargin && dx > kEdgeTravel && std::abs(dx) > std::abs(dy)) edge = Edge::Left;
  if (width_ > 0 && press_at_.x > width_ - kEdgeMargin && -dx > kEdgeTravel && std::abs(dx) > std::abs(dy)) {
    edge = Edge::Right;
  }
  if (press_at_.y < kEdgeMargin && dy > kEdgeTravel && std::abs(dy) > std::abs(dx)) edge = Edge::Top;
  if (height_ > 0 && press_at_.y > height_ - kEdgeMargin && -dy > kEdgeTravel && std::abs(dy) > std::abs(dx)) {
    edge = Edge::Bottom;
  }
  if (edge) {
    out.push_back(LiveGesture{LiveGesture::Type::EdgeSwipe, press_at_, at, 0, *edge});
    return out;
  }
  // A time before the press counts as 0 instead of wrapping; a 20 ms drag is reported as 50.
  const std::uint64_t held_for = now > press_ms_ ? now - press_ms_ : 0;
  out.push_back(LiveGesture{LiveGesture::Type::Drag, press_at_, at,
                            static_cast<std::uint32_t>(std::clamp<std::uint64_t>(held_for, 50, 10000)), Edge::Left});
  return out;
}

std::vector<LiveGesture> GestureTracker::wheel(Point at, float dx, float dy, std::uint64_t now) {
  std::vector<LiveGesture> out;
  if (pressed_) return out;  // a wheel turned while dragging changes nothing
  if (!wheeling_) {
    wheeling_ = true;
    wheel_from_ = clamp(at);
  }
  wheel_dx_ += dx;
  wheel_dy_ += dy;
  wheel_ms_ = now;
  return out;
}

std::vector<LiveGesture> GestureTracker::tick(std::uint64_t now) {
  std::vector<LiveGesture> out;
  if (std::optional<std::uint64_t> at = hold_deadline(); at && now >= *at) {
    // Clears hold_deadline, so a press sends one touch down; later moves are not reported, and the
    // release gives the touch up.
    held_ = true;
    out.push_back(LiveGesture{LiveGesture::Type::TouchDown, press_at_, press_at_, 0, Edge::Left});
  }
  if (std::optional<std::uint64_t> at = wheel_deadline(); at && now >= *at) {
    if (std::optional<LiveGesture> s = close_wheel()) out.push_back(*s);
  }
  return out;
}

std::optional<std::uint64_t> GestureTracker::hold_deadline() const {
  if (!pressed_ || moved_ || held_) return std::nullopt;
  return press_ms_ + kHoldMs;
}

std::optional<std::uint64_t> GestureTracker::wheel_deadline() const {
  if (!wheeling_) return std::nullopt;
  // Each event moves this on: events at 0 and 100 end the scroll at 220.
  return wheel_ms_ + kWheelMs;
}

}  // namespace gesture
