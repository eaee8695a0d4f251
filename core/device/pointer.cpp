/*
 * Turns presses, moves, releases and wheel turns into gestures, using the times the caller passes
 * in. A press is remembered and judged at release, unless a tick finds it held long enough first
 * and sends the finger down early. Wheel turns collect separately until their window closes or a
 * new press arrives. Times should come from one clock across both entry points.
 */
#include "core/device/pointer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace device {
namespace {

// The comparison is strict: a distance of exactly 10 still counts as still.
bool far(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y) > kMoveSlop; }

// Joins the lambdas into one visitor, so std::visit picks the handler by event type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

Point PointerTracker::clamp(Point p) const {
  // The upper bound is kept at 1 or more because std::clamp needs low <= high; a width of 390
  // allows 1 to 389.
  const float max_x = std::max(1.0F, width_ - 1.0F);
  const float max_y = std::max(1.0F, height_ - 1.0F);
  return {std::clamp(p.x, 1.0F, max_x), std::clamp(p.y, 1.0F, max_y)};
}

void PointerTracker::flush_scroll(std::vector<PointerGesture>& out) {
  if (!scroll_pending_) return;
  scroll_pending_ = false;
  if (std::fabs(scroll_sum_.x) < 1.0F && std::fabs(scroll_sum_.y) < 1.0F) return;
  // The drag runs against the summed delta: a sum of y = 30 at y = 200 gives a scroll from 200 to
  // 170.
  out.emplace_back(gesture::Scroll{clamp(scroll_at_), clamp({scroll_at_.x - scroll_sum_.x, scroll_at_.y - scroll_sum_.y})});
}

std::vector<PointerGesture> PointerTracker::feed(const PointerEvent& event, std::uint64_t now_ms) {
  std::vector<PointerGesture> out;
  std::visit(Overload{
                 [&](const pointer::Press& e) {
                   // A waiting scroll goes out first, so it stays ahead of this press's gestures.
                   flush_scroll(out);
                   const Point p = e.at;
                   // Left and right are tested first, so a press in a corner at (2, 2) belongs to
                   // the left edge.
                   if (p.x <= kEdgeBand) press_edge_ = ScreenEdge::Left;
                   else if (p.x >= width_ - kEdgeBand) press_edge_ = ScreenEdge::Right;
                   else if (p.y <= kEdgeBand) press_edge_ = ScreenEdge::Top;
                   else if (p.y >= height_ - kEdgeBand) press_edge_ = ScreenEdge::Bottom;
                   else press_edge_.reset();
                   press_at_ = p;
                   press_ms_ = now_ms;
                   moved_ = false;
                   phase_ = Phase::Pressed;
                 },
                 [&](const pointer::Move& e) {
                   // This stays set even if the pointer comes back, which rules out a tap or long
                   // press.
                   if (phase_ == Phase::Pressed && far(e.at, press_at_)) moved_ = true;
                 },
                 [&](const pointer::Wheel& e) {
                   if (!scroll_pending_) {
                     scroll_pending_ = true;
                     scroll_at_ = e.at;
                     scroll_ms_ = now_ms;
                     scroll_sum_ = {};
                   }
                   scroll_sum_.x += e.delta.x;
                   scroll_sum_.y += e.delta.y;
                 },
                 [&](const pointer::Release& e) {
                   // A release without a press gives nothing; one after Held only lifts the
                   // finger, since tick already sent the Down.
                   const Phase was = std::exchange(phase_, Phase::Released);
                   const Point r = e.at;
                   if (was == Phase::Released) return;
                   if (was == Phase::Held) {
                     out.emplace_back(gesture::Up{r});
                     return;
                   }
                   const Point p = press_at_;
                   const std::uint64_t t = now_ms >= press_ms_ ? now_ms - press_ms_ : 0;
                   if (far(r, p) || moved_) {
                     bool inward = false;
                     if (press_edge_) {
                       switch (*press_edge_) {
                         case ScreenEdge::Left: inward = r.x > p.x; break;
                         case ScreenEdge::Right: inward = r.x < p.x; break;
                         case ScreenEdge::Top: inward = r.y > p.y; break;
                         case ScreenEdge::Bottom: inward = r.y < p.y; break;
                       }
                     }
                     if (inward) {
                       out.emplace_back(gesture::Edge{*press_edge_});
                     } else {
                       out.emplace_back(gesture::Swipe{clamp(p), clamp(r), std::min(t, kSwipeMaxMs)});
                     }
                   } else if (t >= kLongPressMs) {
                     // No tick caught the hold in time, so both halves are given together.
                     out.emplace_back(gesture::Down{p});
                     out.emplace_back(gesture::Up{r});
                   } else {
                     out.emplace_back(gesture::Tap{p});
                   }
                 },
             },
             event);
  return out;
}

std::vector<PointerGesture> PointerTracker::tick(std::uint64_t now_ms) {
  std::vector<PointerGesture> out;
  if (phase_ == Phase::Pressed && !moved_ && now_ms >= press_ms_ && now_ms - press_ms_ >= kLongPressMs) {
    phase_ = Phase::Held;
    out.emplace_back(gesture::Down{press_at_});
  }
  // The window counts from the first wheel event, so steady turning still yields scrolls.
  if (scroll_pending_ && now_ms >= scroll_ms_ && now_ms - scroll_ms_ >= kWheelMs) flush_scroll(out);
  return out;
}

}  // namespace device
