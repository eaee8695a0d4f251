// The mascot's moods: what each face puts on the figure, and how wearing a
// new mood moves it there (fades, springs, pops and the endless loops of the
// groups that changed), with motion and under reduced motion.
#include <cmath>

#include <gtest/gtest.h>

#include "menubar/island/draw/animator.h"
#include "menubar/island/mascot/mascot.h"

namespace {

using namespace island::mascot;
using island::draw::Animation;
using island::draw::Animator;
using island::draw::Layer;

// A mascot on a fixed media clock, displayed once so that its layers have
// an on-screen value (as they do after the first frame).
class MoodsTest : public ::testing::Test {
 protected:
  MoodsTest() : animator_([this] { return now_; }), mascot_(Mascot::create(kit_, 2)) {
    animator_.display(*mascot_.root);
  }

  void step(double seconds) {
    now_ += seconds;
    animator_.display(*mascot_.root);
  }

  static bool has(const Layer& layer, const char* key) { return layer.animation(key) != nullptr; }

  double now_ = 100;
  Animator animator_;
  island::draw::Kit kit_;
  Mascot mascot_;
};

// Every layer of the tree below and including `layer` holds no animation.
bool still(const Layer& layer) {
  if (!layer.animations().empty()) return false;
  for (const auto& child : layer.sublayers())
    if (!still(*child)) return false;
  return true;
}

TEST_F(MoodsTest, EachFaceShowsItsEyesMouthAndProps) {
  using K = Mouth::Kind;
  using E = EyeShape;
  struct Case {
    Mood mood;
    K mouth;
    E left, right;
    double scale_x, scale_y, shift_x, shift_y;
    double cheeks, glow;
    bool drop, badge, stars;
  };
  const Case cases[] = {
      {Mood::Idle, K::None, E::Open, E::Open, 1, 1, 0, 0, 0, 0.7, false, false, false},
      {Mood::Busy, K::Flat, E::Open, E::Open, 1.05, 0.72, 0.9, 1.4, 0, 0.78, false, false, false},
      {Mood::Alert, K::None, E::Open, E::Open, 1.1, 1.1, 0, 0, 0, 1.0, false, true, false},
      {Mood::Happy, K::Smile, E::Joy, E::Joy, 1, 1, 0, 0, 0.4, 0.88, false, false, false},
      {Mood::Surprised, K::O, E::Open, E::Open, 1.08, 1.12, 0, 0, 0, 0.9, false, false, false},
      {Mood::Worried, K::Wavy, E::Open, E::Open, 1.04, 1.04, 0, 0, 0, 1.0, true, true, false},
      {Mood::Asleep, K::None, E::Rest, E::Rest, 1, 1, 0, 0, 0, 0.2, false, false, false},
      {Mood::Giggly, K::Grin, E::Squeeze, E::Squeeze, 1, 1, 0, 0, 0.7, 0.95, false, false, false},
      {Mood::Wink, K::Smile, E::Open, E::Joy, 1, 1, 0, 0, 0.45, 0.9, false, false, false},
      {Mood::Dizzy, K::Wavy, E::Spiral, E::Spiral, 1, 1, 0, 0, 0, 0.7, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.mood));
    Mascot m = Mascot::create(kit_, 2);
    m.wear(c.mood, false);
    EXPECT_EQ(c.mouth, m.face->mouth.kind);
    // A mouth shows at once, drawn as the face says; none leaves it invisible.
    EXPECT_EQ(c.mouth == K::None ? 0 : 1, m.mouth->model.opacity);
    if (c.mouth != K::None) {
      EXPECT_FALSE(m.mouth->shape->path.empty());
      const bool line = c.mouth == K::Smile || c.mouth == K::Wavy || c.mouth == K::Flat;
      EXPECT_EQ(line ? 0 : 1, m.mouth->shape->fill.a);
      EXPECT_EQ(line ? 1 : 0, m.mouth->shape->stroke.a);
    }
    for (int i = 0; i < 2; ++i) {
      const EyeLayers& eye = m.eyes[static_cast<std::size_t>(i)];
      const E s = i == 0 ? c.left : c.right;
      EXPECT_EQ(s == E::Open ? 1 : 0, eye.open->model.opacity) << i;
      EXPECT_EQ(s == E::Joy || s == E::Rest || s == E::Squeeze ? 1 : 0, eye.arc->model.opacity) << i;
      EXPECT_EQ(s == E::Spiral ? 1 : 0, eye.spiral->model.opacity) << i;
      EXPECT_DOUBLE_EQ(c.scale_x, eye.root->model.scale_x);
      EXPECT_DOUBLE_EQ(c.scale_y, eye.root->model.scale_y);
      EXPECT_DOUBLE_EQ(c.shift_x, eye.root->model.translate_x);
      // Down the design square is up the layers.
      EXPECT_DOUBLE_EQ(-c.shift_y, eye.root->model.translate_y);
    }
    EXPECT_NEAR(c.cheeks, m.cheeks->model.opacity, 1e-6);
    // A small perch shows 65 % of the glow.
    EXPECT_NEAR(c.glow * 0.65, m.glow->model.opacity, 1e-6);
    EXPECT_EQ(c.drop, m.drop->model.opacity == 1);
    EXPECT_EQ(c.badge, m.badge->model.opacity == 1);
    EXPECT_EQ(c.stars, m.orbit->model.opacity == 1);
    EXPECT_TRUE(still(*m.root));
  }
}

TEST_F(MoodsTest, DrawnEyesTakeTheirShapesPaths) {
  // Giggly's squeezed eyes point at each other: ">" on the left, "<" on the right.
  mascot_.wear(Mood::Giggly, false);
  const auto& left = mascot_.eyes[0].arc->shape->path.steps();
  const auto& right = mascot_.eyes[1].arc->shape->path.steps();
  ASSERT_EQ(3u, left.size());
  EXPECT_LT(left[0].p[0], left[1].p[0]);
  EXPECT_GT(right[0].p[0], right[1].p[0]);
  // Asleep's rest curve sags: its middle lies below its ends on screen.
  mascot_.wear(Mood::Asleep, false);
  const auto& rest = mascot_.eyes[0].arc->shape->path.steps();
  ASSERT_EQ(2u, rest.size());
  EXPECT_LT(rest[1].p[1], rest[0].p[1]);
}

TEST_F(MoodsTest, TheFirstAnimatedWearStartsEveryLoopItsFaceAsksFor) {
  mascot_.wear(Mood::Idle, true);
  EXPECT_TRUE(has(*mascot_.drift, "sea-y"));
  EXPECT_FALSE(has(*mascot_.drift, "sea-r"));
  for (const EyeLayers& eye : mascot_.eyes) {
    EXPECT_TRUE(has(*eye.open, "blink"));
    EXPECT_TRUE(has(*eye.root, "glance"));
    EXPECT_TRUE(eye.open->animation("blink")->endless());
  }
  EXPECT_TRUE(has(*mascot_.glow, "breathe"));
  // The glow fades in from nothing.
  ASSERT_TRUE(has(*mascot_.glow, "fade"));
  EXPECT_DOUBLE_EQ(0.16, mascot_.glow->animation("fade")->duration);
  // The sways ride on the model values: the drift swings about 0, the glow
  // breathes about its full size.
  step(0.3);
  const double y = island::draw::presented(*mascot_.drift, "transform.translation.y").value();
  EXPECT_GT(std::abs(y), 0.0);
  EXPECT_LE(std::abs(y), 1.2 + 1e-9);
  const double breath = island::draw::presented(*mascot_.glow, "transform.scale.x").value();
  EXPECT_NE(1, breath);
  EXPECT_GE(breath, 0.96 - 1e-9);
  EXPECT_LE(breath, 1.05 + 1e-9);
}

TEST_F(MoodsTest, IdleToBusyChangesOnlyWhatDiffers) {
  mascot_.wear(Mood::Idle, true);
  step(20);  // every one-off animation is over
  const Animation blink = *mascot_.eyes[0].open->animation("blink");
  mascot_.wear(Mood::Busy, true);

  const Animation* fade = mascot_.glow->animation("fade");
  ASSERT_TRUE(fade);
  EXPECT_NEAR(0.7 * 0.65, (*fade->from)[0], 1e-6);
  EXPECT_NEAR(0.78 * 0.65, (*fade->to)[0], 1e-6);
  for (const EyeLayers& eye : mascot_.eyes) {
    for (const char* path : {"transform.scale.x", "transform.scale.y", "transform.translation.x",
                             "transform.translation.y"}) {
      ASSERT_TRUE(has(*eye.root, path)) << path;
      EXPECT_EQ(Animation::Kind::Spring, eye.root->animation(path)->kind);
    }
    EXPECT_DOUBLE_EQ(-1.4, eye.root->model.translate_y);
  }
  EXPECT_EQ(1, mascot_.mouth->model.opacity);
  ASSERT_TRUE(has(*mascot_.mouth, "pop"));
  EXPECT_DOUBLE_EQ(0.4, (*mascot_.mouth->animation("pop")->from)[0]);
  // The faster drift with its roll; the blink left running as it was.
  EXPECT_TRUE(has(*mascot_.drift, "sea-r"));
  EXPECT_DOUBLE_EQ(1.0, mascot_.drift->animation("sea-y")->duration);
  EXPECT_EQ(blink.begin_time, mascot_.eyes[0].open->animation("blink")->begin_time);
  EXPECT_FALSE(has(*mascot_.body, "dizzy"));
  EXPECT_EQ(0, mascot_.steady->model.birth_rate);
}

TEST_F(MoodsTest, HappyToWinkOpensOneEyeAndStopsTheBlink) {
  mascot_.wear(Mood::Happy, true);
  step(20);
  const auto mouth_path = mascot_.mouth->shape->path.steps().size();
  mascot_.wear(Mood::Wink, true);
  EXPECT_TRUE(has(*mascot_.eyes[0].open, "fade"));
  EXPECT_EQ(1, mascot_.eyes[0].open->model.opacity);
  EXPECT_FALSE(has(*mascot_.eyes[0].arc, "pop"));
  EXPECT_FALSE(has(*mascot_.eyes[1].arc, "pop"));
  EXPECT_FALSE(has(*mascot_.mouth, "pop"));
  EXPECT_EQ(mouth_path, mascot_.mouth->shape->path.steps().size());
  for (const EyeLayers& eye : mascot_.eyes) {
    EXPECT_FALSE(has(*eye.open, "blink"));
    EXPECT_FALSE(has(*eye.root, "glance"));
  }
}

TEST_F(MoodsTest, DizzySpinsUntilItEnds) {
  mascot_.wear(Mood::Dizzy, true);
  EXPECT_TRUE(has(*mascot_.eyes[0].spiral, "spin"));
  EXPECT_TRUE(has(*mascot_.body, "dizzy"));
  EXPECT_TRUE(has(*mascot_.stars, "orbit"));
  // The two spirals turn opposite ways.
  EXPECT_LT((*mascot_.eyes[0].spiral->animation("spin")->to)[0], 0);
  EXPECT_GT((*mascot_.eyes[1].spiral->animation("spin")->to)[0], 0);
  step(20);
  mascot_.wear(Mood::Idle, true);
  for (const EyeLayers& eye : mascot_.eyes) EXPECT_FALSE(has(*eye.spiral, "spin"));
  EXPECT_FALSE(has(*mascot_.body, "dizzy"));
  EXPECT_FALSE(has(*mascot_.stars, "orbit"));
  EXPECT_EQ(0, mascot_.orbit->model.opacity);
  EXPECT_TRUE(has(*mascot_.orbit, "fade"));
}

TEST_F(MoodsTest, TheSameFaceTwiceChangesNothing) {
  mascot_.wear(Mood::Busy, true);
  step(20);
  mascot_.large = true;
  const double glow = mascot_.glow->model.opacity;
  mascot_.wear(Mood::Busy, true);
  EXPECT_EQ(glow, mascot_.glow->model.opacity);
  EXPECT_FALSE(has(*mascot_.glow, "fade"));
}

TEST_F(MoodsTest, ReducedMotionSetsEndStatesAndLeavesTheLoopsAlone) {
  // Nothing moves at all when motion is reduced from the start.
  {
    Mascot m = Mascot::create(kit_, 2);
    for (Mood mood : {Mood::Asleep, Mood::Dizzy, Mood::Worried, Mood::Alert, Mood::Busy}) m.wear(mood, false);
    EXPECT_TRUE(still(*m.root));
    EXPECT_EQ(0, m.steady->model.birth_rate);
  }
  // Switched on later: the loops that ran keep running as they were, no new
  // one starts, and the zzz stays off.
  mascot_.wear(Mood::Busy, true);
  step(20);
  const Animation sea = *mascot_.drift->animation("sea-y");
  mascot_.wear(Mood::Asleep, false);
  EXPECT_NEAR(0.2 * 0.65, mascot_.glow->model.opacity, 1e-6);
  EXPECT_FALSE(has(*mascot_.glow, "fade"));
  EXPECT_EQ(1, mascot_.eyes[0].arc->model.opacity);
  EXPECT_FALSE(has(*mascot_.eyes[0].arc, "pop"));
  EXPECT_TRUE(has(*mascot_.drift, "sea-r"));
  EXPECT_EQ(sea.duration, mascot_.drift->animation("sea-y")->duration);
  EXPECT_EQ(0, mascot_.steady->model.birth_rate);
}

TEST_F(MoodsTest, DifferencesTooSmallToSeeAreSetWithoutMotion) {
  mascot_.wear(Mood::Happy, false);
  // On screen: a blush of 0.005 and eyes 0.0005 off the Busy scale.
  mascot_.cheeks->model.opacity = 0.005;
  for (EyeLayers& eye : mascot_.eyes) eye.root->model.scale_x = 1.05 - 0.0005;
  step(0);
  mascot_.wear(Mood::Busy, true);
  EXPECT_EQ(0, mascot_.cheeks->model.opacity);
  EXPECT_FALSE(has(*mascot_.cheeks, "fade"));
  for (const EyeLayers& eye : mascot_.eyes) {
    EXPECT_DOUBLE_EQ(1.05, eye.root->model.scale_x);
    EXPECT_FALSE(has(*eye.root, "transform.scale.x"));
    EXPECT_TRUE(has(*eye.root, "transform.scale.y"));
  }
}

TEST_F(MoodsTest, AsleepBreathesOutZzzAboveTheRoof) {
  mascot_.at = Mascot::At{117, 37, 0.34};
  mascot_.wear(Mood::Asleep, true);
  EXPECT_EQ(1, mascot_.steady->model.birth_rate);
  EXPECT_EQ(1u, mascot_.steady->emitter->cells.size());
  EXPECT_NEAR(117 + 14 * 0.34, mascot_.steady->emitter->position.x, 1e-9);
  EXPECT_NEAR(37 + 26 * 0.34, mascot_.steady->emitter->position.y, 1e-9);
  mascot_.wear(Mood::Idle, true);
  EXPECT_EQ(0, mascot_.steady->model.birth_rate);
}

}  // namespace
