// How the shown island answers the pointer and the voice: its hit box, the
// row light, the hot control, the swell, the mascot's gaze, the voice bars
// and the attention shake, read through the animator.
#include "menubar/island/feedback.h"

#include <cmath>

#include <gtest/gtest.h>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/kit.h"
#include "menubar/island/mascot/perch.h"

namespace {

using namespace island::feedback;
using island::draw::Animator;
using island::draw::Layer;
using island::draw::LayerRef;
using island::layout::Rect;

// A 200 × 40 island with two hover rows and two controls, its left edge at
// 100 on a canvas 440 high, every layer shown once.
class FeedbackTest : public ::testing::Test {
 protected:
  // animator_ reads now_ through the captured this, so a test moves time by changing now_ and
  // displaying again. mascot_ is built from kit_, so kit_ has to stay declared before it.
  FeedbackTest() : animator_([this] { return now_; }), mascot_(island::mascot::Mascot::create(kit_, 2)) {
    layout_.width = 200;
    layout_.height = 40;
    // Rows and controls are measured from the island's top left corner with y running down. The
    // rows meet at 20, and both controls lie in the first row, at x 110 to 140 and 150 to 180 on
    // the canvas.
    layout_.rows = {{0, 0, 200, 20}, {0, 20, 200, 20}};
    for (const Rect r : {Rect{10, 5, 30, 10}, Rect{50, 5, 30, 10}}) {
      LayerRef l = Layer::make("control");
      tree_->add_sublayer(l);
      controls_.push_back({l, r, false});
    }
    light_->model.opacity = 0;
    for (const LayerRef& l : {light_, body_, content_}) tree_->add_sublayer(l);
    tree_->add_sublayer(mascot_.root);
    // The seat is 40 wide against the figure's 100 units, so the mascot stands at scale 0.4 with
    // its centre at (170, 400), y running up.
    island::mascot::perch(mascot_, island::layout::Perch{{150, 380, 40, 40}, 0, false}, false,
                          island::mascot::LocalTime{});
    // The scene holds raw pointers into the fixture, so a change to a layer, a control or the
    // layout is seen without building the scene again. 440 is the canvas height that turns y over,
    // and 100 is the island's left edge.
    scene_ = {light_.get(), body_.get(), tree_.get(), content_.get(), &controls_, &mascot_, 440, &layout_,
              Shown::Rest, 100, false};
    display();
  }

  void display() { animator_.display(*tree_); }
  void step(double seconds) {
    now_ += seconds;
    display();
  }
  double shown(const Layer& l, const char* key) { return island::draw::presented(l, key).value(); }

  double now_ = 50;
  Animator animator_;
  island::draw::Kit kit_;
  island::mascot::Mascot mascot_;
  island::layout::Layout layout_;
  std::vector<island::draw::Control> controls_;
  LayerRef tree_ = Layer::make("root"), light_ = Layer::make("light"), body_ = Layer::make("body"),
           content_ = Layer::make("content");
  Scene scene_;
  Feedback state_;
};

TEST_F(FeedbackTest, TheHitBoxGrowsSixPointsWhileSwollen) {
  struct Case {
    double x, y;
    bool in, in_swollen;
  };
  // At rest the box runs from 100 to 300 across and 0 to 40 down, edges included. Swollen it runs
  // from 94 to 306 and down to 46, so 93.9 and 46.1 miss. It does not grow upwards: -0.1 is
  // outside in both states.
  const Case cases[] = {
      {100, 0, true, true},   {300, 40, true, true},  {99, 10, false, true},  {94, 10, false, true},
      {93.9, 10, false, false}, {306, 10, false, true}, {306.1, 10, false, false}, {150, 46, false, true},
      {150, 46.1, false, false}, {150, -0.1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    state_.swollen = false;
    EXPECT_EQ(c.in, inside(state_, scene_, c.x, c.y));
    state_.swollen = true;
    EXPECT_EQ(c.in_swollen, inside(state_, scene_, c.x, c.y));
  }
  scene_.hiding = true;
  EXPECT_FALSE(inside(state_, scene_, 150, 10)) << "a hiding island takes no pointer";
}

TEST_F(FeedbackTest, NothingShownChangesNothing) {
  scene_.shown = nullptr;
  const auto gaze = mascot_.gaze;
  EXPECT_FALSE(hover(state_, scene_, false, 150, 10));
  EXPECT_FALSE(state_.lit);
  EXPECT_FALSE(state_.swollen);
  EXPECT_EQ(gaze, mascot_.gaze);
  EXPECT_TRUE(light_->animations().empty());
}

TEST_F(FeedbackTest, TheLightFadesInOnTheFirstRowAndGlidesToTheNext) {
  EXPECT_TRUE(hover(state_, scene_, false, 150, 10));
  EXPECT_EQ(0u, state_.lit);
  // The centre of row 0 is at x 100 + 100 and, with y turned over, at 440 - 10 = 430. Row 1 gives
  // 440 - 30 = 410.
  EXPECT_EQ((island::draw::Point{200, 430}), light_->model.position);
  EXPECT_EQ(nullptr, light_->animation("position")) << "placed at once";
  ASSERT_NE(nullptr, light_->animation("opacity"));
  EXPECT_FALSE(hover(state_, scene_, false, 160, 12)) << "the same row again";

  // The light has to be partly visible before the second hover: a hidden light is placed at once,
  // a visible one glides.
  step(0.2);
  ASSERT_GT(shown(*light_, "opacity"), 0.05);
  EXPECT_TRUE(hover(state_, scene_, false, 150, 30));
  EXPECT_EQ(1u, state_.lit);
  EXPECT_EQ((island::draw::Point{200, 410}), light_->model.position);
  ASSERT_NE(nullptr, light_->animation("position"));
  // Displays again without moving time, so the glide is read at its first instant, while the model
  // already says 410.
  step(0);
  EXPECT_NEAR(430, light_->presented_at(now_).position.y, 1e-6) << "starts from the first row";
  step(1);
  EXPECT_NEAR(410, light_->presented_at(now_).position.y, 1e-3);

  // Leaving gives false although the light goes out: true stands for a row or a control newly lit.
  EXPECT_FALSE(hover(state_, scene_, false, 50, 30)) << "off the island: the light goes";
  EXPECT_FALSE(state_.lit);
  EXPECT_EQ(0, light_->model.opacity);
}

TEST_F(FeedbackTest, ControlsLightUnderThePointer) {
  // 115 is 15 from the island's left edge, inside the first control's 10 to 40.
  EXPECT_TRUE(hover(state_, scene_, false, 115, 10));
  EXPECT_EQ(0u, state_.hot);
  EXPECT_DOUBLE_EQ(1.045, controls_[0].layer->model.scale_x);
  EXPECT_FALSE(hover(state_, scene_, false, 116, 10)) << "the same control, the same row";

  // The second control counts as held before the pointer reaches it, so it goes straight to the
  // pressed scale and not to 1.045.
  state_.pressed = 1;
  EXPECT_TRUE(hover(state_, scene_, false, 155, 10));
  EXPECT_EQ(1u, state_.hot);
  EXPECT_DOUBLE_EQ(1, controls_[0].layer->model.scale_x) << "the old one goes out";
  EXPECT_DOUBLE_EQ(0.94, controls_[1].layer->model.scale_x) << "held down: pressed";

  // The pointer stays where it was. Hiding alone puts it outside, and hover then lets go of the
  // control, the swell and the gaze.
  scene_.hiding = true;
  hover(state_, scene_, false, 155, 10);
  EXPECT_FALSE(state_.hot);
  EXPECT_DOUBLE_EQ(1, controls_[1].layer->model.scale_x);
  EXPECT_FALSE(state_.swollen);
  EXPECT_EQ((std::pair<double, double>{0, 0}), mascot_.gaze) << "the eyes come back";
}

TEST_F(FeedbackTest, TheMascotLooksAtThePointerInCanvasCoordinates) {
  hover(state_, scene_, false, 200, 40);  // (200, 400) on the canvas: 75 units right, 5 below the eye line
  // The pointer is 30 points right of the mascot's centre at x 170, which is 75 units at scale 0.4
  // and gives about 2.414. The 5 units below the eye line do not enter the sideways value.
  EXPECT_NEAR(2.6 * 75 / std::sqrt(75 * 75 + 900.0), mascot_.gaze.first, 1e-9);
  EXPECT_LT(mascot_.gaze.second, 0) << "below the eyes";
}

TEST_F(FeedbackTest, TheRestingIslandSwellsOnceAndRelaxes) {
  hover(state_, scene_, false, 150, 10);
  EXPECT_TRUE(state_.swollen);
  EXPECT_DOUBLE_EQ(1.08, body_->model.scale_x);
  EXPECT_DOUBLE_EQ(1.22, body_->model.scale_y);
  ASSERT_NE(nullptr, body_->animation("sx"));
  EXPECT_EQ(520, body_->animation("sx")->spring.stiffness);
  // With the first springs removed, any spring found after the second swell would be a new one.
  body_->remove_all_animations();
  swell(state_, scene_, true, true);
  EXPECT_TRUE(body_->animations().empty()) << "swelling twice animates once";

  // y 100 lies outside even the swollen box, which ends at 46.
  hover(state_, scene_, false, 150, 100);
  EXPECT_FALSE(state_.swollen);
  EXPECT_DOUBLE_EQ(1, body_->model.scale_y);
  EXPECT_EQ(41, body_->animation("sy")->spring.damping);

  struct Case {
    Shown kind;
    bool swells;
    double sx, sy;
  };
  // The amount depends on what is shown: Dots swells less than the 1.08 by 1.22 of Rest, and Other
  // not at all.
  for (const Case c : {Case{Shown::Dots, true, 1.05, 1.08}, Case{Shown::Other, false, 1, 1}}) {
    scene_.kind = c.kind;
    state_.swollen = false;
    hover(state_, scene_, true, 150, 10);
    EXPECT_EQ(c.swells, state_.swollen);
    if (c.swells) {
      EXPECT_DOUBLE_EQ(c.sx, body_->model.scale_x);
      EXPECT_DOUBLE_EQ(c.sy, body_->model.scale_y);
    }
  }
}

TEST_F(FeedbackTest, UnderReducedMotionHoverMovesNothing) {
  // Springs left from the set-up would make the checks below fail, so they are cleared before the
  // first hover.
  for (Layer* l : {light_.get(), body_.get()}) l->remove_all_animations();
  mascot_.face_layer->remove_all_animations();
  hover(state_, scene_, true, 115, 10);
  hover(state_, scene_, true, 150, 30);
  EXPECT_EQ(1u, state_.lit);
  EXPECT_TRUE(state_.swollen);
  EXPECT_TRUE(light_->animations().empty());
  EXPECT_TRUE(body_->animations().empty());
  EXPECT_TRUE(mascot_.face_layer->animations().empty());
  // Full opacity is set in the model at once, so the light still shows without a fade.
  EXPECT_EQ(1, light_->model.opacity);
}

TEST_F(FeedbackTest, LevelsDriveTheBars) {
  LayerRef bars = Layer::make("bars");
  bars->set_frame({0, 0, 60, 20});
  // Twelve bars, one for each level that is kept, stand 5 apart in a box 20 high.
  for (int j = 0; j < 12; ++j) {
    LayerRef bar = Layer::make();
    bar->set_frame({5.0 * j, 0, 3, 2});
    bars->add_sublayer(bar);
  }
  LayerRef group = Layer::make("group");
  // The bars lie two layers below content_, so a look at its direct children alone would not find
  // them.
  group->add_sublayer(bars);
  content_->add_sublayer(group);

  // Levels are held between 0 and 1: 1.7 is recorded as 1, and -0.2 as 0.
  level(state_, scene_, 1.7);
  EXPECT_EQ(1, state_.levels.back());
  level(state_, scene_, -0.2);
  EXPECT_EQ(0, state_.levels.back());
  EXPECT_EQ(1, state_.levels[10]) << "older levels move toward the first bar";
  level(state_, scene_, 0.5);
  const Layer& newest = *bars->sublayers()[11];
  // A bar is 2 high at level 0 and 20 at level 1, so 0.5 gives 2 + 0.5 · 18 = 11, centred by
  // starting at (20 - 11) / 2 = 4.5.
  EXPECT_EQ((island::draw::Box{55, 4.5, 3, 11}), newest.frame());
  EXPECT_EQ((island::draw::Box{45, 0, 3, 20}), bars->sublayers()[9]->frame()) << "the 1.7 of two samples ago";
  EXPECT_EQ((island::draw::Box{0, 9, 3, 2}), bars->sublayers()[0]->frame());
}

TEST_F(FeedbackTest, WithoutBarsALevelIsOnlyRecorded) {
  level(state_, scene_, 0.25);
  EXPECT_EQ(0.25, state_.levels.back());
  // Even with no content to draw on, the older level still moves down one place to index 10.
  scene_.content = nullptr;
  level(state_, scene_, 0.75);
  EXPECT_EQ(0.75, state_.levels.back());
  EXPECT_EQ(0.25, state_.levels[10]);
}

TEST_F(FeedbackTest, TheShakeRunsItsKeyframesAndEndsStill) {
  shake(*tree_);
  // Eight values spread evenly over 0.42 s, one every 0.06 s: the first swing to -9 falls at 0.06
  // s and the closing 0 at 0.42 s.
  const double values[] = {0, -9, 8, -6, 5, -3, 2, 0};
  const double start = now_;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    now_ = start + 0.42 * k / 7;
    EXPECT_NEAR(values[k], tree_->presented_at(now_).translate_x, 1e-6);
  }
  // 0.5 s is past the end of the shake, and the display that follows lets the animator take the
  // finished animation off the layer.
  now_ = start + 0.5;
  display();
  EXPECT_EQ(nullptr, tree_->animation("shake"));
  EXPECT_EQ(0, tree_->presented_at(now_).translate_x);
}

}  // namespace
