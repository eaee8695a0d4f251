// The phone gestures made of mouse and trackpad events.
#include "core/device/pointer.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace device;
using gesture::Down;
using gesture::Edge;
using gesture::Scroll;
using gesture::Swipe;
using gesture::Tap;
using gesture::Up;

// One step of a case: an event at a time, or a bare tick.
struct Step {
  // Milliseconds on the clock that is handed to feed and tick; the tracker is driven by this value
  // instead of real time.
  std::uint64_t at;
  std::optional<PointerEvent> event;  // none: a tick only
  std::vector<PointerGesture> want;   // what the event and the tick after it give
};

Step press(std::uint64_t t, float x, float y) { return {t, pointer::Press{{x, y}}, {}}; }
Step move(std::uint64_t t, float x, float y) { return {t, pointer::Move{{x, y}}, {}}; }
// Every wheel event sits at the same point, so the expected scrolls all start at (200, 400).
Step wheel(std::uint64_t t, float dx, float dy) { return {t, pointer::Wheel{{200, 400}, {dx, dy}}, {}}; }
Step release(std::uint64_t t, float x, float y, std::vector<PointerGesture> want) {
  return {t, pointer::Release{{x, y}}, std::move(want)};
}
Step tick(std::uint64_t t, std::vector<PointerGesture> want = {}) { return {t, std::nullopt, std::move(want)}; }
// Replaces what a step expects. It serves events that normally give nothing, such as a press that
// first flushes a waiting scroll.
Step with(Step s, std::vector<PointerGesture> want) {
  s.want = std::move(want);
  return s;
}

struct Case {
  std::string name;
  std::vector<Step> steps;
  // True mimics a caller that ticks after each event. False leaves a hold that is already due for
  // the release to discover.
  bool tick_after_events = true;
};

TEST(PointerTracker, GesturesFromEvents) {
  // On this 402 by 874 screen a start 2 or 3 points from a side lies in the edge band and 5 points
  // lies outside it. A release at (-50, 900) is pulled in to (1, 873). A scroll ends at its start
  // minus the summed deltas, 400 - (30 + 20) = 350. Once a press has moved away it stays a swipe,
  // even if it returns to its start, and a swipe's duration is capped at 3000 ms.
  const Case cases[] = {
      {"a short press is a tap at the press point", {press(0, 100, 100), release(200, 103, 100, {Tap{{100, 100}}})}},
      {"a still press held gives down at 500 ms and up at the release",
       {press(0, 100, 100), tick(499), tick(500, {Down{{100, 100}}}), release(700, 102, 101, {Up{{102, 101}}})}},
      {"without a tick the release gives down and up together",
       {press(0, 100, 100), release(700, 102, 101, {Down{{100, 100}}, Up{{102, 101}}})},
       false},
      {"a press that went away and came back is a swipe",
       {press(0, 100, 100), move(100, 120, 100), move(200, 100, 100),
        release(300, 100, 100, {Swipe{{100, 100}, {100, 100}, 300}})}},
      {"moving does not make a long press", {press(0, 100, 100), move(50, 150, 100), tick(800), release(900, 150, 100,
                                              {Swipe{{100, 100}, {150, 100}, 900}})}},
      {"from the left band inward is an edge swipe", {press(0, 2, 400), release(300, 150, 400, {Edge{ScreenEdge::Left}})}},
      {"from the left band straight up is a swipe",
       {press(0, 2, 400), release(300, 2, 200, {Swipe{{2, 400}, {2, 200}, 300}})}},
      {"from the right band inward", {press(0, 399, 400), release(300, 200, 400, {Edge{ScreenEdge::Right}})}},
      {"from the top band down", {press(0, 200, 3), release(300, 200, 300, {Edge{ScreenEdge::Top}})}},
      {"from the bottom band up", {press(0, 200, 871), release(300, 200, 500, {Edge{ScreenEdge::Bottom}})}},
      {"just outside the band is no edge",
       {press(0, 5, 400), release(300, 150, 400, {Swipe{{5, 400}, {150, 400}, 300}})}},
      {"a release off the screen ends on its limit",
       {press(0, 200, 400), release(300, -50, 900, {Swipe{{200, 400}, {1, 873}, 300}})}},
      {"a long swipe reports 3000 ms",
       {press(0, 200, 400), move(10, 200, 300), release(10'000, 200, 100, {Swipe{{200, 400}, {200, 100}, 3000}})}},
      {"a release without a press gives nothing", {release(100, 10, 10, {})}},
      {"a tiny wheel gives no scroll", {wheel(0, 0.1F, 0.1F), wheel(50, 0.2F, 0.1F), tick(120)}},
      {"wheel deltas over 120 ms are one scroll",
       {wheel(0, 0, 30), wheel(60, 0, 20), tick(119), tick(120, {Scroll{{200, 400}, {200, 350}}})}},
      {"a press during a pending scroll gives the scroll first",
       {wheel(0, 10, 0), with(press(50, 100, 100), {Scroll{{200, 400}, {190, 400}}}),
        release(100, 100, 100, {Tap{{100, 100}}})}},
      {"a clock that goes back counts as no time", {press(1000, 100, 100), release(900, 100, 100, {Tap{{100, 100}}})}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tracker, so a press or scroll left open by one can't leak into the
    // next.
    PointerTracker t(402, 874);
    for (const Step& s : c.steps) {
      std::vector<PointerGesture> got;
      if (s.event) got = t.feed(*s.event, s.at);
      // A step without an event always ticks, whatever the flag says, because the tick is all it
      // does.
      if (!s.event || c.tick_after_events) {
        std::vector<PointerGesture> more = t.tick(s.at);
        // Gestures from the event stay ahead of those from the tick, and the comparison depends on
        // that order.
        got.insert(got.end(), more.begin(), more.end());
      }
      EXPECT_EQ(s.want, got) << c.name << " at " << s.at;
    }
  }
}

// What the input thread waits for between events.
TEST(PointerTracker, DeadlinesOfAStillPressAndAPendingScroll) {
  PointerTracker t(402, 874);
  EXPECT_FALSE(t.hold_deadline());
  t.feed(pointer::Press{{50, 60}}, 1000);
  // The hold is due 500 ms after the press: 1000 + 500.
  EXPECT_EQ(t.hold_deadline(), 1500u);
  t.feed(pointer::Move{{50, 90}}, 1100);
  EXPECT_FALSE(t.hold_deadline()) << "a press that moved waits for nothing";
  // Ends the press, so that what follows shows the wheel's deadline alone.
  t.feed(pointer::Release{{50, 90}}, 1200);
  EXPECT_FALSE(t.scroll_deadline());
  t.feed(pointer::Wheel{{200, 400}, {0, 30}}, 2000);
  t.feed(pointer::Wheel{{200, 400}, {0, 30}}, 2050);
  // The 120 ms run from the first wheel event, 2000 + 120. The event at 2050 adds its delta but
  // doesn't push the deadline back, so constant wheeling can't hold a scroll up forever.
  EXPECT_EQ(t.scroll_deadline(), 2120u);
  EXPECT_EQ(t.tick(2120).size(), 1u);
  // Giving the scroll out clears its deadline, otherwise a waiting thread would wake for it again
  // at once.
  EXPECT_FALSE(t.scroll_deadline());
}

}  // namespace
