// Where the mascot sits: the seat of each view's perch, the pop-in of the
// first seat and the spring to a new one, the base mood of the pose and the
// hour, the hat of the date, and leaving.
#include "menubar/island/mascot/perch.h"

#include <gtest/gtest.h>

#include "menubar/island/layout/layout.h"
#include "menubar/tests/island/acts/stage.h"
#include "menubar/tests/island/layout/fixture.h"

namespace island_acts_test {
namespace {

using island::layout::Perch;
using island::layout::Rect;
using island::model::View;

// The fields are the hour, the day of the month and the month counted from zero, so both constants
// fall on 10 May. The hat table below gives that day no hat of its own, which leaves the hour and
// the pose to decide.
const LocalTime kAfternoon{14, 10, 4};
const LocalTime kNight{3, 10, 4};

Perch seat(Rect r, std::uint8_t pose = 0, bool large = false) { return Perch{r, pose, large}; }

class PerchTest : public Stage {};

// The layout decides whether a view has a perch at all. The expected centre is worked out here
// from the raw layout rect, not taken from on_canvas, so the conversion between the two coordinate
// systems is tested along with the seating.
TEST_F(PerchTest, EachViewsPerchSeatsTheFigureOnTheCanvas) {
  using island_layout_test::housing_place;
  using island_layout_test::lay;
  using island_layout_test::sid;
  using proto::AgentKind;
  struct Case {
    const char* name;
    View view;
    bool seated;
  };
  const Case cases[] = {
      {"dots", View{View::Dots{{island::model::Dot{false, sid(1), AgentKind::Claude}}, 0, 2, false}}, true},
      {"arrived", View{View::Arrived{{sid(1)}, {AgentKind::Claude}, "Claude arrived"}}, true},
      {"voice", View{View::Voice{"To voro", "", std::nullopt, 0}}, false},
      {"an empty list: the large figure", View{View::List{}}, true},
      {"a drop", View{View::Drop{{}, 2}}, true},
      {"note", View{View::Note{"Saved", true}}, false},
      {"rest", View{View::Rest{}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mascot per view makes each case a first seat. A shared one would carry its seat and
    // opacity into the views that have no perch.
    Mascot m = Mascot::create(kit_, 2);
    const island::layout::Layout l = lay(c.view, housing_place());
    const island::layout::Canvas canvas = island::layout::canvas_for(l);
    std::optional<Perch> on;
    if (l.perch) on = on_canvas(*l.perch, canvas.left, canvas.height);
    perch(m, on, true, kAfternoon);
    ASSERT_EQ(c.seated, l.perch.has_value());
    if (!l.perch) {
      EXPECT_FALSE(m.at);
      EXPECT_EQ(0, m.root->model.opacity);
      continue;
    }
    const Rect& r = l.perch->rect;
    ASSERT_TRUE(m.at);
    EXPECT_DOUBLE_EQ(canvas.left + r.x + r.w / 2, m.at->x);
    // The rect's y runs down from the top, so the centre is flipped: on a canvas 440 high, y 20
    // with height 34 gives 440 - 20 - 17 = 403.
    EXPECT_DOUBLE_EQ(canvas.height - r.y - r.h / 2, m.at->y) << "y runs up the canvas";
    // The scale is the seat's width over 100, so a seat 34 wide shows the figure at 0.34.
    EXPECT_DOUBLE_EQ(r.w / 100, m.at->scale);
    EXPECT_EQ(l.perch->large, m.large);
    EXPECT_EQ(base_for(l.perch->pose, 14), m.base);
    // The model takes the final seat at once; an animation changes just what is shown on the way
    // there.
    EXPECT_DOUBLE_EQ(m.at->x, m.root->model.position.x);
    EXPECT_DOUBLE_EQ(m.at->scale, m.root->model.scale_y);
  }
}

TEST_F(PerchTest, TheFirstSeatPopsUpAndFadesIn) {
  perch(mascot_, seat({100, 20, 34, 34}), true, kAfternoon);
  ASSERT_TRUE(mascot_.at);
  // The centre of the rect: 100 + 34 / 2 = 117, and 20 + 34 / 2 = 37 on the next line.
  EXPECT_DOUBLE_EQ(117, mascot_.at->x);
  EXPECT_DOUBLE_EQ(37, mascot_.at->y);
  EXPECT_DOUBLE_EQ(0.34, mascot_.at->scale);
  EXPECT_EQ(Mood::Idle, mascot_.base);
  EXPECT_EQ(face_of(Mood::Idle), mascot_.face);
  EXPECT_DOUBLE_EQ(0.5, mascot_.burst->emitter->scale);
  EXPECT_DOUBLE_EQ(0.5, mascot_.steady->emitter->scale);
  EXPECT_EQ(117, mascot_.burst->emitter->position.x);

  at(0);
  // The pop-in starts at 35 % of the seat's scale, here 0.35 × 0.34 = 0.119.
  EXPECT_NEAR(0.35 * 0.34, shown(*mascot_.root, "transform.scale.x"), 1e-9);
  EXPECT_NEAR(0, shown(*mascot_.root, "opacity"), 1e-9) << "fading in after 0.04 s";
  EXPECT_EQ(nullptr, mascot_.root->animation("position")) << "nothing to spring from";
  at(2);
  EXPECT_NEAR(0.34, shown(*mascot_.root, "transform.scale.x"), 1e-3);
  EXPECT_NEAR(1, shown(*mascot_.root, "opacity"), 1e-9);
}

TEST_F(PerchTest, ANewSeatSpringsFromWhereTheFigureShowsAndLands) {
  perch(mascot_, seat({100, 20, 34, 34}), true, kAfternoon);
  // The pop-in has settled by now, so the new springs must start from the old seat and not from
  // some point of the entrance.
  at(2);
  perch(mascot_, seat({200, 20, 40, 40}), true, kAfternoon);
  ASSERT_NE(nullptr, mascot_.root->animation("position"));
  ASSERT_NE(nullptr, mascot_.root->animation("transform.scale.y"));
  const auto* land = mascot_.body->animation("land");
  ASSERT_NE(nullptr, land);
  // The landing on the body waits 0.2 s after the move begins, on the media clock: 100 + 2 + 0.2.
  EXPECT_DOUBLE_EQ(kStart + 2 + 0.2, land->begin_time);
  // The clock stays where it was. Displaying again at the same instant shows the first frame of
  // the new springs.
  at(2);
  EXPECT_NEAR(117, mascot_.root->presented_at(now_).position.x, 1e-6) << "starts where it was";
  EXPECT_NEAR(0.34, shown(*mascot_.root, "transform.scale.x"), 1e-3);
  at(4);
  EXPECT_NEAR(220, mascot_.root->presented_at(now_).position.x, 1e-3);
  EXPECT_NEAR(0.4, shown(*mascot_.root, "transform.scale.x"), 1e-3);
}

TEST_F(PerchTest, TheSameSeatOrATinyScaleChangeAddsNoSpring) {
  perch(mascot_, seat({100, 20, 34, 34}), true, kAfternoon);
  at(2);
  // The second rect is shifted by 0.025 and shrunk by 0.05, so its centre stays at (117, 37) and
  // the scale goes from 0.34 to 0.3395. Such a small difference must not start a spring.
  for (const Rect r : {Rect{100, 20, 34, 34}, Rect{100.025, 20.025, 33.95, 33.95}}) {
    SCOPED_TRACE(r.w);
    perch(mascot_, seat(r), true, kAfternoon);
    EXPECT_EQ(nullptr, mascot_.root->animation("position"));
    EXPECT_EQ(nullptr, mascot_.root->animation("transform.scale.x"));
    EXPECT_EQ(nullptr, mascot_.body->animation("land"));
  }
}

TEST_F(PerchTest, LeavingFadesOutAndKeepsTheHat) {
  perch(mascot_, std::nullopt, true, kAfternoon);
  EXPECT_TRUE(still(*mascot_.root)) << "never placed: nothing to fade";

  perch(mascot_, seat({100, 20, 34, 34}), true, kNight);
  at(2);
  perch(mascot_, std::nullopt, true, kNight);
  EXPECT_FALSE(mascot_.at);
  // The model is at zero as soon as the figure leaves, while the "out" animation still shows it
  // fading. The hat stays on, since taking it off here would be visible during the fade.
  EXPECT_EQ(0, mascot_.root->model.opacity);
  ASSERT_NE(nullptr, mascot_.root->animation("out"));
  EXPECT_EQ(0, mascot_.steady->model.birth_rate);
  EXPECT_EQ(Hat::Nightcap, mascot_.hat_worn);
  // 0.06 s into the fade something still shows; by 0.2 s it is over.
  at(2.06);
  EXPECT_GT(shown(*mascot_.root, "opacity"), 0.0);
  at(2.2);
  EXPECT_EQ(0, shown(*mascot_.root, "opacity"));
}

TEST_F(PerchTest, ThePoseAndTheHourGiveTheBaseMoodAndTheNightcap) {
  perch(mascot_, seat({100, 20, 34, 34}, 0), true, kNight);
  EXPECT_EQ(Mood::Asleep, mascot_.base);
  EXPECT_EQ(Hat::Nightcap, mascot_.hat_worn);
  EXPECT_FALSE(mascot_.hat->sublayers().empty());

  // The rect is the same as before, so this checks that mood and hat follow the pose even when the
  // figure does not move. Pose 1 is busy at night too, and a busy figure wears no nightcap.
  perch(mascot_, seat({100, 20, 34, 34}, 1), true, kNight);
  EXPECT_EQ(Mood::Busy, mascot_.base);
  EXPECT_FALSE(mascot_.hat_worn);
  EXPECT_TRUE(mascot_.hat->sublayers().empty());

  perch(mascot_, seat({100, 20, 34, 34}, 0), true, LocalTime{6, 10, 4});
  EXPECT_EQ(Mood::Idle, mascot_.base) << "from 6 on";
}

TEST(MascotHat, TheDateAndTheHourPickTheHat) {
  struct Case {
    const char* name;
    LocalTime when;
    std::uint8_t pose;
    std::optional<Hat> hat;
  };
  // Months count from zero, so 11 is December. The rows probe the edges of the date ranges: the
  // party hat on 31 December and 1 January, the witch hat from 24 October, the Santa hat from 20
  // to 26 December. A date hat wins over the nightcap and stays on in pose 1, whereas the nightcap
  // needs pose 0 and an hour before 6.
  const Case cases[] = {
      {"new year's eve afternoon", {15, 31, 11}, 0, Hat::Party},
      {"new year's day morning", {9, 1, 0}, 0, Hat::Party},
      {"new year's day at night", {2, 1, 0}, 0, Hat::Party},
      {"2 January at night", {2, 2, 0}, 0, Hat::Nightcap},
      {"23 October at noon", {12, 23, 9}, 0, std::nullopt},
      {"24 October at noon", {12, 24, 9}, 0, Hat::Witch},
      {"31 October at night", {3, 31, 9}, 0, Hat::Witch},
      {"19 December at night", {3, 19, 11}, 0, Hat::Nightcap},
      {"20 December at noon, busy", {12, 20, 11}, 1, Hat::Santa},
      {"26 December", {12, 26, 11}, 0, Hat::Santa},
      {"27 December at night", {3, 27, 11}, 0, Hat::Nightcap},
      {"27 December at noon", {12, 27, 11}, 0, std::nullopt},
      {"an ordinary night, busy", {3, 10, 4}, 1, std::nullopt},
      {"5:59 on an ordinary day", {5, 10, 4}, 0, Hat::Nightcap},
      {"6:00 on an ordinary day", {6, 10, 4}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.hat, hat_for(c.when, c.pose));
  }
}

// The fields are compared with those of time zero instead of fixed numbers, because the epoch's
// local hour and date depend on the time zone of the machine.
TEST(MascotClock, ATimeBeforeTheEpochReadsAsTheEpoch) {
  const LocalTime before = local_time(-5000);
  const LocalTime epoch = local_time(0);
  EXPECT_EQ(epoch.hour, before.hour);
  EXPECT_EQ(epoch.day, before.day);
  EXPECT_EQ(epoch.month, before.month);
}

TEST_F(PerchTest, UnderReducedMotionTheSeatChangesButNothingMoves) {
  animator_.set_reduce_motion(true);
  // Two seats in a row cover both the first placing and a move, which would otherwise pop in and
  // spring.
  perch(mascot_, seat({100, 20, 34, 34}, 0), false, kNight);
  perch(mascot_, seat({200, 10, 50, 50}, 2), false, kAfternoon);
  EXPECT_TRUE(still(*mascot_.root));
  // 200 + 50 / 2 = 225; the full opacity and the scale of 0.5 must show on the first display, with
  // no frames between.
  EXPECT_DOUBLE_EQ(225, mascot_.at->x);
  EXPECT_EQ(Mood::Alert, mascot_.base);
  at(0);
  EXPECT_EQ(1, shown(*mascot_.root, "opacity"));
  EXPECT_DOUBLE_EQ(0.5, shown(*mascot_.root, "transform.scale.x"));
}

}  // namespace
}  // namespace island_acts_test
