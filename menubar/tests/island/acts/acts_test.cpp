// What the seated mascot does: the hops, nods, gulps and sprays of each
// action read through the animator, the timed moods and their end, the
// poke streak, the gaze, and reduced motion.
#include "menubar/island/mascot/acts.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "menubar/island/mascot/perch.h"
#include "menubar/tests/island/acts/stage.h"

namespace island_acts_test {
namespace {

using namespace std::chrono_literals;
using island::draw::Point;

const LocalTime kNoon{12, 10, 4};
// Two clocks run side by side. Moods and tap streaks are timed by the Instant passed to act and
// end_timed, counted from here, while animations follow the animator's clock, which at() sets in
// seconds. Moving one does not move the other.
const Instant kT0{std::chrono::hours(1000)};

// Converted to Instant's own tick, so that deadlines can be compared for equality.
Instant plus(Instant t, double seconds) {
  return t + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}
Instant after(double seconds) { return plus(kT0, seconds); }

// Seated at scale 1 with its centre at (50, 50), settled.
class ActsTest : public Stage {
 protected:
  // The move to second 5 lets the animations of perch finish, so later readings show what an act
  // adds. start_ keeps the clock reading of that moment for checks of begin_time.
  ActsTest() {
    perch(mascot_, island::layout::Perch{{0, 0, 100, 100}, 0, false}, true, kNoon);
    at(5);
    start_ = now_;
  }
  double start_ = 0;
};

TEST_F(ActsTest, AHopRisesBouncesAndSettles) {
  act(mascot_, static_cast<std::uint8_t>(Act::Bob), true, kT0);
  for (const char* key : {"hop", "hop-sy", "hop-sx"}) EXPECT_NE(nullptr, mascot_.body->animation(key)) << key;
  const Layer& body = *mascot_.body;
  at(5);
  EXPECT_NEAR(0, shown(body, "transform.translation.y"), 1e-9);
  // The samples are fractions of the hop's 0.62 s: 0.38 of it is 0.2356 s after the start.
  at(5 + 0.38 * 0.62);
  EXPECT_NEAR(9, shown(body, "transform.translation.y"), 1e-6) << "9 units up at the top";
  at(5 + 0.85 * 0.62);
  EXPECT_NEAR(0.22 * 9, shown(body, "transform.translation.y"), 1e-6) << "the bounce";
  // This steps back in time, from 0.85 to 0.72 of the hop. It works because the value follows from
  // the clock alone and the animation stays attached until it has ended.
  at(5 + 0.72 * 0.62);
  EXPECT_NEAR(1 - 0.14, shown(body, "transform.scale.y"), 1e-6) << "squashed on landing";
  at(5 + 0.7);
  EXPECT_NEAR(0, shown(body, "transform.translation.y"), 1e-9);
  EXPECT_EQ(nullptr, body.animation("hop")) << "removed once done";
  EXPECT_FALSE(mascot_.timed.until) << "a hop wears no mood";
}

TEST_F(ActsTest, LoveWinksNodsAndSpraysHearts) {
  act(mascot_, static_cast<std::uint8_t>(Act::Love), true, kT0);
  EXPECT_EQ(Mood::Wink, mascot_.timed.mood);
  EXPECT_EQ(after(1.3), mascot_.timed.until);
  EXPECT_EQ(face_of(Mood::Wink), mascot_.face);
  EXPECT_NE(nullptr, mascot_.body->animation("nod"));
  EXPECT_NE(nullptr, mascot_.body->animation("nod-s"));
  const auto& e = *mascot_.burst->emitter;
  EXPECT_EQ(mascot_.sprays.hearts.size(), e.cells.size());
  // The centre is (50, 50) and y grows upwards, so the hearts start 12 units to the right of it
  // and 26 above.
  EXPECT_DOUBLE_EQ(62, e.position.x);
  EXPECT_DOUBLE_EQ(76, e.position.y) << "the design point's y runs down";
  EXPECT_DOUBLE_EQ(start_, e.begin_time);
  at(5 + 0.05);
  EXPECT_EQ(1, shown(*mascot_.burst, "birthRate")) << "births during the burst";
  // At 0.184 s the nod has the body 3.2 units down, while the births have already stopped.
  at(5 + 0.46 * 0.4);
  EXPECT_NEAR(-3.2, shown(*mascot_.body, "transform.translation.y"), 1e-6);
  EXPECT_EQ(0, shown(*mascot_.burst, "birthRate")) << "and none after it";
}

TEST_F(ActsTest, AGulpIsHappyAndSwellsBothWays) {
  act(mascot_, static_cast<std::uint8_t>(Act::Gulp), true, kT0);
  EXPECT_EQ(Mood::Happy, mascot_.timed.mood);
  EXPECT_EQ(after(1.1), mascot_.timed.until);
  // At 0.138 s both axes have the same scale, so the body grows without changing its shape.
  at(5 + 0.3 * 0.46);
  EXPECT_NEAR(1.13, shown(*mascot_.body, "transform.scale.x"), 1e-6);
  EXPECT_NEAR(1.13, shown(*mascot_.body, "transform.scale.y"), 1e-6);
  EXPECT_EQ(mascot_.sprays.sparkles.size(), mascot_.burst->emitter->cells.size());
}

TEST_F(ActsTest, CheerHopsAndTheSparklesWin) {
  act(mascot_, static_cast<std::uint8_t>(Act::Cheer), true, kT0);
  // The same moment as the top of a plain hop, but 14 units high instead of 9.
  at(5 + 0.38 * 0.62);
  EXPECT_NEAR(14, shown(*mascot_.body, "transform.translation.y"), 1e-6);
  // The figure has a single burst emitter, and after a cheer it holds as many cells as the
  // sparkles have.
  EXPECT_EQ(mascot_.sprays.sparkles.size(), mascot_.burst->emitter->cells.size());
  EXPECT_DOUBLE_EQ(60, mascot_.burst->emitter->position.y) << "10 units above the centre";
}

TEST_F(ActsTest, ATimedMoodEndsOnItsDeadline) {
  act(mascot_, static_cast<std::uint8_t>(Act::Love), true, kT0);
  EXPECT_FALSE(end_timed(mascot_, true, after(1.2)));
  EXPECT_EQ(face_of(Mood::Wink), mascot_.face);
  // The 1 in the perch makes Busy the new base mood. It is remembered under the wink and shown
  // once the wink is over.
  perch(mascot_, island::layout::Perch{{0, 0, 100, 100}, 1, false}, true, kNoon);
  EXPECT_EQ(face_of(Mood::Wink), mascot_.face) << "a seat does not cut a timed mood short";
  // The deadline itself counts as reached: 1.2 s is too early, and exactly 1.3 s ends the mood.
  EXPECT_TRUE(end_timed(mascot_, true, after(1.3)));
  EXPECT_FALSE(mascot_.timed.until);
  EXPECT_EQ(face_of(Mood::Busy), mascot_.face) << "back to the latest base";
  // The result tells whether a mood ended in this call, so with none left it is false however late
  // the time.
  EXPECT_FALSE(end_timed(mascot_, true, after(5)));
}

TEST_F(ActsTest, PokesCountAStreakThatRollsAndThenDizzies) {
  struct Poke {
    double at;
    std::uint8_t taps;
    Mood mood;
    double lasts;
  };
  // A gap of 1.3 s, as from 1 to 2.3, keeps the streak going; the 1.5 s from 6 to 7.5 start it
  // again at 1. The sixth poke sets the count back to 0 and brings Dizzy, so the poke at 6 counts
  // as the first. It also replaces Dizzy, which would have lasted until 8.1.
  const Poke pokes[] = {
      {0, 1, Mood::Giggly, 0.9},   {1, 2, Mood::Giggly, 0.9},   {2.3, 3, Mood::Giggly, 0.9},
      {3.5, 4, Mood::Giggly, 0.9}, {4.8, 5, Mood::Giggly, 1.0}, {5.5, 0, Mood::Dizzy, 2.6},
      {6, 1, Mood::Giggly, 0.9},   {7.5, 1, Mood::Giggly, 0.9},
  };
  for (const Poke& p : pokes) {
    SCOPED_TRACE(p.at);
    // Animations of the previous poke would otherwise still be attached and spoil the checks for
    // roll, giggle and hop.
    mascot_.body->remove_all_animations();
    act(mascot_, 5, true, after(p.at));
    EXPECT_EQ(p.taps, mascot_.taps);
    EXPECT_EQ(p.mood, mascot_.timed.mood);
    EXPECT_EQ(plus(after(p.at), p.lasts), mascot_.timed.until);
    EXPECT_EQ(p.taps == 5, mascot_.body->animation("roll") != nullptr);
    EXPECT_EQ(p.taps >= 1 && p.taps <= 4, mascot_.body->animation("giggle") != nullptr);
    EXPECT_EQ(p.taps != 0, mascot_.body->animation("hop") != nullptr) << "dizzy does not hop";
  }
}

TEST_F(ActsTest, AGiggleShakesHarderWithEachPokeAndTheRollTurnsOnce) {
  act(mascot_, 5, true, kT0);
  at(5 + 0.18 * 0.6);
  EXPECT_NEAR(0.11, shown(*mascot_.body, "transform.rotation.z"), 1e-6);
  act(mascot_, 9, true, after(0.5));
  EXPECT_EQ(2, mascot_.taps) << "every byte from 5 pokes";
  // The second giggle starts at the animator's present time, 0.108 s after the first, whatever
  // Instant act was given. Its own peak comes another 0.108 s later and is 0.03 higher.
  at(5 + 0.18 * 0.6 + 0.108);
  EXPECT_NEAR(0.14, shown(*mascot_.body, "transform.rotation.z"), 1e-6);

  // With the pokes at 0 and 0.5 these make five, and the gaps of 0.3 s keep them in one streak.
  for (double t : {0.8, 1.1, 1.4}) act(mascot_, 5, true, after(t));
  ASSERT_EQ(5, mascot_.taps);
  const auto* roll = mascot_.body->animation("roll");
  ASSERT_NE(nullptr, roll);
  EXPECT_DOUBLE_EQ(now_ + 0.04, roll->begin_time);
  // A full turn ends in the upright position, so the body does not jump when the animation is
  // removed.
  EXPECT_EQ(2 * std::numbers::pi, roll->values.back());
}

TEST_F(ActsTest, APokeAfterAPauseOrFromAnEarlierClockReading) {
  act(mascot_, 5, true, kT0);
  act(mascot_, 5, true, after(1.5));
  EXPECT_EQ(1, mascot_.taps) << "1.5 s apart starts again";
  // The last tap was at 1.5, so the time since then is -0.5 s, which passes as a short gap.
  act(mascot_, 5, true, after(1.0));
  EXPECT_EQ(2, mascot_.taps) << "a clock reading before the last tap continues the streak";
}

TEST_F(ActsTest, TheEyesFollowThePointer) {
  island::mascot::look(mascot_, Point{80, 55}, true);
  // The pointer is 30 units right of the centre and level with the eyes at y 55, so the gaze is
  // 2.6 · 30 / √(30² + 30²), about 1.838. With this formula the value stays below 2.6 however far
  // away the pointer is.
  EXPECT_NEAR(2.6 * 30 / std::sqrt(1800), mascot_.gaze.first, 1e-9);
  EXPECT_NEAR(0, mascot_.gaze.second, 1e-9);
  EXPECT_NEAR(1.838, mascot_.face_layer->model.translate_x, 1e-3);
  ASSERT_NE(nullptr, mascot_.face_layer->animation("transform.translation.x"));
  // The model already holds the target, but the clock has not moved, so the spring is read at its
  // first instant.
  at(5);
  EXPECT_NEAR(0, shown(*mascot_.face_layer, "transform.translation.x"), 1e-9) << "springs from where it was";

  mascot_.face_layer->remove_all_animations();
  const auto before = mascot_.gaze;
  // 33.5 units to the right would give about 1.937, only 0.098 from the present 1.838. So small a
  // change is dropped, which spares a new spring for each tiny pointer move.
  island::mascot::look(mascot_, Point{83.5, 56.6}, true);  // under 0.1 on both axes
  EXPECT_EQ(before, mascot_.gaze);
  EXPECT_TRUE(mascot_.face_layer->animations().empty());

  island::mascot::look(mascot_, std::nullopt, true);
  EXPECT_EQ((std::pair<double, double>{0, 0}), mascot_.gaze);
}

TEST_F(ActsTest, UnderReducedMotionMoodsChangeButNothingMoves) {
  mascot_.body->remove_all_animations();
  animator_.set_reduce_motion(true);
  // Nothing from perch and wear is left running on the layers these acts touch.
  auto quiet = [&] {
    return mascot_.body->animations().empty() && mascot_.burst->animations().empty() &&
           mascot_.face_layer->animations().empty();
  };
  // Bytes 5 and 6 are both pokes, so the loop takes in a streak of two besides the lower actions.
  for (std::uint8_t a = 0; a <= 6; ++a) act(mascot_, a, false, after(a * 0.1));
  island::mascot::look(mascot_, Point{80, 55}, false);
  EXPECT_TRUE(quiet());
  // The eyes still reach their target, only at once: the model is set and no spring is added.
  EXPECT_NEAR(1.838, mascot_.face_layer->model.translate_x, 1e-3);

  act(mascot_, static_cast<std::uint8_t>(Act::Love), false, after(3));
  EXPECT_EQ(Mood::Wink, mascot_.timed.mood);
  EXPECT_EQ(plus(after(3), 1.3), mascot_.timed.until);
  EXPECT_TRUE(quiet()) << "no nod and no hearts";
  EXPECT_TRUE(mascot_.burst->emitter->cells.empty()) << "never sprayed";
}

TEST(MascotActs, AFigureNotPlacedDoesNothing) {
  island::draw::Kit kit;
  // Created but not given to perch, so the acts and the look below have no placed figure to work
  // on; even the pokes must not be counted.
  Mascot m = Mascot::create(kit, 2);
  for (std::uint8_t a = 0; a <= 5; ++a) act(m, a, true, kT0);
  island::mascot::look(m, Point{10, 10}, true);
  EXPECT_TRUE(still(*m.root));
  EXPECT_FALSE(m.timed.until);
  EXPECT_EQ(0, m.taps);
  EXPECT_EQ((std::pair<double, double>{0, 0}), m.gaze);
}

}  // namespace
}  // namespace island_acts_test
