/*
 * Puts animations on layers and reads the values back at chosen moments, so nothing here waits for
 * real time. A layer stamps an animation with the fixture's clock when it is added, and a reading
 * at a given time can then be taken without moving that clock. The animator's display step is a
 * separate matter: it drops finished animations and makes a layer count as being on screen. Tests
 * that check what is on screen therefore call it first, while tests of a curve's values read the
 * layer directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/layer.h"

namespace island::draw {
namespace {

// The animator over a clock the test moves.
struct Clocked : ::testing::Test {
  // Starting away from zero lets a begin time taken from the clock be told from the 0 that an
  // undelayed tween carries until it is added.
  double t = 100;
  Animator animator{[this] { return t; }};

  // Gives the first component, so for a position this is x. The key has to be one the layer knows,
  // because the result is dereferenced unchecked.
  double shown(const Layer& layer, const char* key, double at) { return (*read_key(layer.presented_at(at), key))[0]; }
};

TEST_F(Clocked, AnAnimationReadsItsStartAtItsBeginAndItsEndAfterItsDuration) {
  struct Case {
    const char* name;
    Animation animation;
    double start, end;
  };
  // Three runs of 0.5 s. The end is read after the active duration and has to be 0.8, not a wrap
  // back to the 0.2 of a new run.
  Animation repeated = tween("opacity", 0.2, 0.8, 0.5, 0);
  repeated.repeat_count = 3;
  const Case cases[] = {
      {"tween on the house curve", tween("transform.scale", 0.4, 1.0, 0.3, 0), 0.4, 1.0},
      {"linear tween", [] { Animation a = tween("opacity", 0.0, 1.0, 0.5, 0); a.timing = Timing::linear(); return a; }(), 0, 1},
      {"keyframes", keyframes("transform.translation.y", {0, -6, 2, 0.5}, 0.6), 0, 0.5},
      {"spring to the model value", spring("transform.scale", Value(0.4), 520, 24), 0.4, 1.0},
      {"three runs", repeated, 0.2, 0.8},
      {"point", tween("position", Value(0, 0), Value(30, 12), 0.25, 0), 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerRef layer = Layer::make();
    // A spring carries no end value and runs to the layer's model value, so the model has to hold
    // the expected end. The other kinds bring their own end; the 12 is the y of the position case.
    layer->set_key(c.animation.key_path, c.animation.kind == Animation::Kind::Spring ? Value(c.end) : Value(c.end, 12));
    const double t0 = t;
    layer->add("k", c.animation);
    const double d = layer->animation("k")->active_duration();
    // The undelayed animation was built without a start time; adding it filled in the clock's.
    EXPECT_DOUBLE_EQ(layer->animation("k")->begin_time, t0);
    const Value first = *read_key(layer->presented_at(t0), c.animation.key_path);
    const Value last = *read_key(layer->presented_at(t0 + d), c.animation.key_path);
    EXPECT_NEAR(first[0], c.start, 1e-9);
    EXPECT_NEAR(last[0], c.end, 1e-9);
    // Halfway it is neither: the animation really moves.
    const double mid = (*read_key(layer->presented_at(t0 + d / 2.3), c.animation.key_path))[0];
    EXPECT_GT(std::abs(mid - c.start) + std::abs(mid - c.end), 1e-3);
  }
}

TEST_F(Clocked, TheHouseCurveStartsFastAndNeverOvershoots) {
  const Timing house = Timing::house();
  double before = 0;
  // Each of a hundred equal steps is compared with the one before. The 1e-12 leaves room for
  // rounding but not for a real dip or overshoot.
  for (int i = 1; i <= 100; ++i) {
    const double v = house.at(i / 100.0);
    EXPECT_GE(v, before - 1e-12);
    EXPECT_LE(v, 1 + 1e-12);
    before = v;
  }
  // Points of the curve solved by bisection elsewhere.
  EXPECT_NEAR(house.at(0.1), 0.494391, 1e-6);
  EXPECT_NEAR(house.at(0.2), 0.752126, 1e-6);
  EXPECT_NEAR(house.at(0.5), 0.971779, 1e-6);
  // This curve is symmetric about its middle, so half the time gives exactly half the way.
  EXPECT_NEAR(Timing::ease_in_out().at(0.5), 0.5, 1e-9);
}

TEST_F(Clocked, ADelayedTweenHoldsItsFromValueUntilItStarts) {
  LayerRef layer = Layer::make();
  // The model already holds the end. Without the backwards fill, the delay would show the whole
  // stroke for 0.14 s before it jumped back to nothing.
  layer->model.stroke_end = 1;
  layer->add("draw", tween("strokeEnd", 0, 1, 0.34, 0.14));
  EXPECT_DOUBLE_EQ(shown(*layer, "strokeEnd", t), 0);
  EXPECT_DOUBLE_EQ(shown(*layer, "strokeEnd", t + 0.13), 0);
  // The tween has run for 0.06 of its 0.34 s, about 18 %. A linear one would show 0.18; the house
  // curve is past 0.49 by 10 % already.
  EXPECT_GT(shown(*layer, "strokeEnd", t + 0.2), 0.3);
  // Delay and duration add up: 0.14 + 0.34 = 0.48.
  EXPECT_DOUBLE_EQ(shown(*layer, "strokeEnd", t + 0.48), 1);

  // Without a delay nothing is held back, nothing is filled.
  const Animation plain = tween("opacity", 0, 1, 0.2, 0);
  EXPECT_EQ(plain.begin_time, 0);
  EXPECT_FALSE(plain.fill_backwards);
}

TEST_F(Clocked, ASpringSettlesOnItsTarget) {
  struct Case {
    const char* name;
    double stiffness, damping;
  };
  // The dividing line is damping² = 4 · stiffness. 24² = 576 lies below 2080 and overshoots, 44² =
  // 1936 is still just below 2400, 20² = 400 meets it exactly, and 30² = 900 is above 400.
  const Case cases[] = {
      {"control at rest", 520, 24},  {"control pressed", 600, 44},  {"position", 330, 27},
      {"critically damped", 100, 20}, {"overdamped", 100, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerRef layer = Layer::make();
    set_key(*layer, "transform.scale", 1.0);
    layer->add("scale", spring("transform.scale", Value(0.4), c.stiffness, c.damping));
    // No duration was given to the spring: it is worked out from stiffness and damping. The way
    // from 0.4 to 1.0 is 0.6 long, hence the tolerance of 0.6 · 0.001 below.
    const double settle = layer->animation("scale")->duration;
    EXPECT_GT(settle, 0.05);
    EXPECT_LT(settle, 3.0);
    // From the settling time on it stays within 0.1 % of the distance.
    for (double s = settle; s < settle + 1; s += 0.01)
      EXPECT_NEAR(shown(*layer, "transform.scale", t + s), 1.0, 0.6 * 0.001 + 1e-12);
    // The damped oscillator, not a curve: an underdamped one overshoots.
    double top = 0;
    // Samples every 2 ms, fine enough to catch the small overshoot of the spring with damping 44.
    for (double s = 0; s < settle; s += 0.002) top = std::max(top, shown(*layer, "transform.scale", t + s));
    if (c.damping * c.damping < 4 * c.stiffness) EXPECT_GT(top, 1.0);
    else EXPECT_LE(top, 1.0 + 1e-9);
    // Once over, the display step removes it and the model value shows.
    t += settle + 0.01;
    // False means that nothing in the tree is still running. The finished spring goes in this
    // step, not when its value is read.
    EXPECT_FALSE(animator.display(*layer));
    EXPECT_EQ(layer->animation("scale"), nullptr);
    EXPECT_DOUBLE_EQ(*presented(*layer, "transform.scale"), 1.0);
  }
}

TEST_F(Clocked, NothingIsPresentedBeforeTheFirstDisplayStep) {
  LayerRef root = Layer::make();
  LayerRef child = Layer::make();
  root->add_sublayer(child);
  child->model.opacity = 0.7;
  // The model holds 0.7 by now, but an empty answer is expected: not yet on screen is kept apart
  // from having a value.
  EXPECT_FALSE(presented(*child, "opacity"));
  // Displaying the root reaches its sublayers too.
  animator.display(*root);
  EXPECT_DOUBLE_EQ(*presented(*child, "opacity"), 0.7);
  EXPECT_FALSE(presented(*child, "noSuchKey"));
  // A layer added later waits for the next step.
  LayerRef late = Layer::make();
  root->add_sublayer(late);
  EXPECT_FALSE(presented(*late, "opacity"));
}

TEST_F(Clocked, AddingUnderTheSameKeyReplacesTheRunningAnimation) {
  LayerRef layer = Layer::make();
  layer->add("fade", tween("opacity", 1, 0, 0.2, 0));
  layer->add("hop", tween("transform.translation.y", 0, 4, 0.2, 0));
  t += 0.05;
  layer->add("fade", tween("opacity", 0.3, 0.9, 0.2, 0));
  // The replacement joins at the back, so the order is that of the latest adding, not of the first
  // use of a key.
  ASSERT_EQ(layer->animation_keys(), (std::vector<std::string>{"hop", "fade"}));
  EXPECT_DOUBLE_EQ(layer->animation("fade")->begin_time, t);
  EXPECT_DOUBLE_EQ(shown(*layer, "opacity", t), 0.3);
}

TEST_F(Clocked, UnderReducedMotionOnlyEndStatesAndShortFadesRemain) {
  animator.set_reduce_motion(true);
  LayerRef layer = Layer::make();
  // Both models are set to their end states beforehand, because a dropped animation leaves the
  // model value showing at once.
  set_key(*layer, "transform.scale", 1.0);
  set_key(*layer, "transform.rotation.z", -2 * M_PI);
  layer->add("pop", spring("transform.scale", Value(0.4), 520, 24));
  layer->add("spin", forever(tween("transform.rotation.z", 0, -2 * M_PI, 1.05, 0), false, 0));
  layer->add("hop", keyframes("transform.translation.y", {0, 6, 0}, 0.4));
  // This one is also on opacity, yet it goes because it is endless. The 0.16 s fade below runs
  // once and is kept.
  layer->add("breathe", forever(tween("opacity", 1, 0.35, 0.85, 0), true, 0));
  EXPECT_TRUE(layer->animation_keys().empty());
  EXPECT_DOUBLE_EQ(shown(*layer, "transform.scale", t), 1.0);
  EXPECT_DOUBLE_EQ(shown(*layer, "transform.rotation.z", t + 0.3), -2 * M_PI);

  layer->add("fade", tween("opacity", 0, 1, 0.16, 0));
  EXPECT_EQ(layer->animation_keys(), std::vector<std::string>{"fade"});
}

TEST_F(Clocked, AnEndlessLoopRepeatsReversesAndStaysThroughDisplaySteps) {
  LayerRef layer = Layer::make();
  layer->add("breathe", forever(tween("opacity", 1, 0.35, 0.85, 0), true, 0));
  // A reversing cycle takes 0.85 s out and 0.85 s back, so 1.7 s brings it to the start and ten
  // cycles plus 0.85 s to the far end again.
  EXPECT_NEAR(shown(*layer, "opacity", t + 0.85), 0.35, 1e-9);
  EXPECT_NEAR(shown(*layer, "opacity", t + 1.7), 1.0, 1e-9);
  EXPECT_NEAR(shown(*layer, "opacity", t + 10 * 1.7 + 0.85), 0.35, 1e-9);
  t += 1000;
  EXPECT_TRUE(animator.display(*layer));
  EXPECT_NE(layer->animation("breathe"), nullptr);

  // The time offset starts it mid-cycle.
  LayerRef spun = Layer::make();
  Animation spin = tween("transform.rotation.z", 0, -2 * M_PI, 1.0, 0);
  // With the house curve a quarter of the time would be over three quarters of the turn; linear
  // timing makes it a plain -2π / 4 = -π/2.
  spin.timing = Timing::linear();
  spun->add("spin", forever(spin, false, 0.25));
  EXPECT_NEAR(shown(*spun, "transform.rotation.z", t), -M_PI / 2, 1e-9);
}

TEST_F(Clocked, AnAdditiveAnimationMovesWhatShowsBeneathIt) {
  LayerRef layer = Layer::make();
  set_key(*layer, "transform.scale.x", 1.2);
  Animation gulp = keyframes("transform.scale.x", {0, 0.13, -0.05, 0}, 0.46);
  // One time for each keyframe, as a fraction of the 0.46 s.
  gulp.key_times = {0, 0.3, 0.65, 1};
  gulp.additive = true;
  layer->add("gulp", gulp);
  // The keyframes are offsets on the model's 1.2: 1.2 + 0.13 = 1.33, then 1.2 - 0.05 = 1.15.
  // Starting and ending on 0 avoids a jump at either end.
  EXPECT_NEAR(shown(*layer, "transform.scale.x", t + 0.46 * 0.3), 1.33, 1e-9);
  EXPECT_NEAR(shown(*layer, "transform.scale.x", t + 0.46 * 0.65), 1.15, 1e-9);
  EXPECT_NEAR(shown(*layer, "transform.scale.x", t + 0.46), 1.2, 1e-9);
}

TEST_F(Clocked, APathSpringsPointByPointFromWhatWasOnScreen) {
  auto box = [](double w, double h) {
    Path p;
    p.rounded_rect({0, 0, w, h}, 0);
    return p;
  };
  LayerRef outline = Layer::make();
  outline->shape = Shape{};
  outline->shape->path = box(200, 38);
  EXPECT_FALSE(presented_path(*outline, "path"));  // not on screen yet
  animator.display(*outline);
  outline->add("path", spring("path", box(100, 32), 330, 27));
  const double settle = outline->animation("path")->duration;
  const Path start = *presented_path(*outline, "path");
  // The second step's x is the box's width, so this one number tells how far the outline has come
  // from 100 to 200.
  EXPECT_EQ(start.steps()[1].p[0], 100);
  // At 0.05 s this spring is still on its way and has not yet overshot, so the width lies strictly
  // between both ends.
  const Path mid = *outline->presented_path("path", t + 0.05);
  EXPECT_GT(mid.steps()[1].p[0], 100);
  EXPECT_LT(mid.steps()[1].p[0], 200);
  // Compared exactly: the model's own path must show here, not one that is 0.1 % short of it.
  EXPECT_EQ(outline->presented_path("path", t + settle)->steps()[1].p[0], 200);
  EXPECT_FALSE(outline->presented_path("shadowPath", t));  // it has none

  // A path of other steps cannot move point by point: it shows the end.
  Path round;
  round.ellipse({0, 0, 50, 50});
  outline->add("path", spring("path", round, 330, 27));
  EXPECT_EQ(outline->presented_path("path", t + 0.01)->steps().size(), outline->shape->path.steps().size());
}

TEST_F(Clocked, AnimationsAddedInOneTransactionStartTogether) {
  LayerRef a = Layer::make(), b = Layer::make();
  quietly([&] {
    a->add("in", tween("opacity", 0, 1, 0.2, 0));
    // Both animations must begin at 100 although the clock reads 100.03 when the second is added.
    // Otherwise layers that enter together would drift apart.
    t += 0.03;  // the clock moves while the steps run
    b->add("in", tween("opacity", 0, 1, 0.2, 0));
  });
  EXPECT_DOUBLE_EQ(a->animation("in")->begin_time, b->animation("in")->begin_time);
  b->add("out", tween("opacity", 1, 0, 0.2, 0));
  EXPECT_DOUBLE_EQ(b->animation("out")->begin_time, t);
}

TEST(LayerTree, FramePositionAndAnchorAgree) {
  LayerRef layer = Layer::make();
  layer->set_frame({10, 20, 40, 30});
  EXPECT_EQ(layer->model.position, (Point{30, 35}));
  // Assigning the anchor leaves the position at (30, 35), so the frame has to be set again. With
  // the anchor at the top left, y being upward, the position becomes (10, 20 + 30).
  layer->model.anchor = {0, 1};
  layer->set_frame({10, 20, 40, 30});
  EXPECT_EQ(layer->model.position, (Point{10, 50}));
  EXPECT_EQ(layer->frame(), (Box{10, 20, 40, 30}));
}

TEST(LayerTree, SublayerSearchIsDepthFirstAndSkipsTheRoot) {
  LayerRef root = Layer::make("sheen");
  LayerRef first = Layer::make("row"), grandchild = Layer::make("sheen"), second = Layer::make("sheen");
  first->add_sublayer(grandchild);
  root->add_sublayer(first);
  root->add_sublayer(second);
  // The root has the same name and is passed over. The grandchild comes before its uncle because
  // the first branch is searched to its end.
  EXPECT_EQ(sublayer(*root, "sheen"), grandchild);
  EXPECT_EQ(sublayer(*root, "none"), nullptr);
  // Moving a layer takes it from its old parent.
  second->add_sublayer(grandchild);
  EXPECT_TRUE(first->sublayers().empty());
  EXPECT_EQ(grandchild->parent(), second.get());
  // The first branch is empty now, and a layer is tested before its own sublayers, so the parent
  // is found rather than the moved child.
  EXPECT_EQ(sublayer(*root, "sheen"), second);
}

}  // namespace
}  // namespace island::draw
