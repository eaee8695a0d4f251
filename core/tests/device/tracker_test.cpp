/*
 * Feeds pointer, wheel and clock events to a gesture tracker and checks the gestures it hands
 * back. The pointer, wheel and tick calls carry their own time in milliseconds, so the tests never
 * wait on a real clock. A press is remembered inside the tracker until a release, or a tick that
 * reaches the deadline, turns it into a gesture. The screen size has to be set first, because
 * edges and limits are measured against it.
 */
#include "core/device/gesture/tracker.h"

#include <gtest/gtest.h>

namespace {

using gesture::Edge;
using gesture::GestureTracker;
using gesture::LiveGesture;
using gesture::Point;
using gesture::PointerKind;
using Type = LiveGesture::Type;

GestureTracker screen() {
  GestureTracker t;
  t.set_screen(400, 800);
  return t;
}

TEST(GestureTracker, TapsDragsAndEdgeSwipes) {
  struct Case {
    const char* what;
    Point from, to;
    std::uint64_t held_ms;
    LiveGesture want;
  };
  // The tap moved by only 3 and 2 points, so it reports its starting point twice. The 10 ms flick
  // is raised to 50 ms, and y 5000 is held at 799, the last row of 800. Starting at an edge is not
  // enough for a swipe: from x 4 to 6 the finger runs along the edge.
  const Case cases[] = {
      {"a tap", {100, 200}, {103, 202}, 80, {Type::Tap, {100, 200}, {100, 200}, 0, Edge::Left}},
      {"a drag", {100, 200}, {100, 500}, 300, {Type::Drag, {100, 200}, {100, 500}, 300, Edge::Left}},
      {"a quick flick lasts at least 50 ms", {100, 600}, {100, 200}, 10,
       {Type::Drag, {100, 600}, {100, 200}, 50, Edge::Left}},
      {"in from the left edge", {4, 400}, {200, 410}, 200, {Type::EdgeSwipe, {4, 400}, {200, 410}, 0, Edge::Left}},
      {"in from the right edge", {396, 400}, {150, 400}, 200,
       {Type::EdgeSwipe, {396, 400}, {150, 400}, 0, Edge::Right}},
      {"up from the bottom edge", {200, 795}, {200, 300}, 200,
       {Type::EdgeSwipe, {200, 795}, {200, 300}, 0, Edge::Bottom}},
      {"along the left edge is a drag", {4, 100}, {6, 600}, 200, {Type::Drag, {4, 100}, {6, 600}, 200, Edge::Left}},
      {"off the screen is held inside it", {100, 200}, {100, 5000}, 200,
       {Type::Drag, {100, 200}, {100, 799}, 200, Edge::Left}},
  };
  for (const Case& c : cases) {
    GestureTracker t = screen();
    EXPECT_TRUE(t.pointer(PointerKind::Press, c.from, 1000).empty()) << c.what;
    EXPECT_TRUE(t.pointer(PointerKind::Move, c.to, 1000 + c.held_ms / 2).empty()) << c.what;
    const std::vector<LiveGesture> got = t.pointer(PointerKind::Release, c.to, 1000 + c.held_ms);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0], c.want) << c.what << ": type " << int(got[0].type) << " to " << got[0].to.x << ","
                              << got[0].to.y << " ms " << got[0].ms;
  }
}

TEST(GestureTracker, APressHeldStillBecomesATouchThatEndsWhereItIsReleased) {
  GestureTracker t = screen();
  t.pointer(PointerKind::Press, {50, 60}, 1000);
  // The hold time is 500 ms, so a press at 1000 is due at 1500 and not a millisecond earlier.
  EXPECT_EQ(t.hold_deadline(), 1500u);
  EXPECT_TRUE(t.tick(1499).empty());
  EXPECT_EQ(t.tick(1500), (std::vector<LiveGesture>{{Type::TouchDown, {50, 60}, {50, 60}, 0, Edge::Left}}));
  EXPECT_FALSE(t.hold_deadline()) << "once";
  t.pointer(PointerKind::Move, {90, 60}, 1600);
  EXPECT_EQ(t.pointer(PointerKind::Release, {90, 60}, 1700),
            (std::vector<LiveGesture>{{Type::TouchUp, {90, 60}, {90, 60}, 0, Edge::Left}}));

  // A press that moved first never becomes a touch.
  t.pointer(PointerKind::Press, {50, 60}, 2000);
  t.pointer(PointerKind::Move, {50, 90}, 2100);
  EXPECT_FALSE(t.hold_deadline());
  EXPECT_TRUE(t.tick(3000).empty());
  // Moves and releases without a press do nothing.
  GestureTracker idle = screen();
  EXPECT_TRUE(idle.pointer(PointerKind::Move, {1, 1}, 10).empty());
  EXPECT_TRUE(idle.pointer(PointerKind::Release, {1, 1}, 20).empty());
}

TEST(GestureTracker, WheelMovementsGatherIntoOneScroll) {
  GestureTracker t = screen();
  t.wheel({200, 400}, 0, 100, 1000);
  t.wheel({210, 400}, 0, 150, 1050);
  // The deadline is 120 ms after the latest movement, 1050 + 120, so each new one pushes it back.
  EXPECT_EQ(t.wheel_deadline(), 1170u);
  EXPECT_TRUE(t.tick(1169).empty());
  // The scroll starts where the first movement was, not at x 210, and ends 100 + 150 = 250 points
  // higher, at y 150.
  EXPECT_EQ(t.tick(1170), (std::vector<LiveGesture>{{Type::Scroll, {200, 400}, {200, 150}, 0, Edge::Left}}));
  EXPECT_FALSE(t.wheel_deadline());
  // A press closes a gathering wheel at once.
  t.wheel({200, 400}, 0, -50, 2000);
  EXPECT_EQ(t.pointer(PointerKind::Press, {10, 10}, 2010),
            (std::vector<LiveGesture>{{Type::Scroll, {200, 400}, {200, 450}, 0, Edge::Left}}));
}

}  // namespace
