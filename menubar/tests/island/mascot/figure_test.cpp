// The mascot's figure: its design-space shapes, the hats and the particle
// recipes, and the layer tree built from them.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "menubar/island/mascot/figure.h"
#include "menubar/island/mascot/mascot.h"

namespace {

using namespace island::mascot;
using island::layout::PathOp;

// Every point a pen's steps pass through or pull towards.
std::vector<DesignPoint> points(const Pen& pen) {
  std::vector<DesignPoint> out;
  for (const PathOp& op : pen.ops) {
    if (const auto* m = std::get_if<PathOp::MoveTo>(&op.value)) out.push_back({m->x, m->y});
    if (const auto* l = std::get_if<PathOp::LineTo>(&op.value)) out.push_back({l->x, l->y});
    if (const auto* c = std::get_if<PathOp::CurveTo>(&op.value)) {
      out.push_back({c->c1x, c->c1y});
      out.push_back({c->c2x, c->c2y});
      out.push_back({c->x, c->y});
    }
  }
  return out;
}

// The curve's extreme points (sampled), for a bounding box of what is drawn.
struct Bounds {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
};
Bounds drawn_bounds(const Pen& pen) {
  Bounds b;
  auto take = [&](double x, double y) {
    b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
  };
  DesignPoint at;
  for (const PathOp& op : pen.ops) {
    if (const auto* m = std::get_if<PathOp::MoveTo>(&op.value)) at = {m->x, m->y}, take(at.x, at.y);
    if (const auto* l = std::get_if<PathOp::LineTo>(&op.value)) at = {l->x, l->y}, take(at.x, at.y);
    if (const auto* c = std::get_if<PathOp::CurveTo>(&op.value)) {
      for (int i = 1; i <= 100; ++i) {
        const double t = i / 100.0, u = 1 - t;
        take(u * u * u * at.x + 3 * u * u * t * c->c1x + 3 * u * t * t * c->c2x + t * t * t * c->x,
             u * u * u * at.y + 3 * u * u * t * c->c1y + 3 * u * t * t * c->c2y + t * t * t * c->y);
      }
      at = {c->x, c->y};
    }
  }
  return b;
}

TEST(MascotFigure, PenStoresQuadraticsAsCubicsAndEllipsesInFourArcs) {
  Pen e;
  e.ellipse(81, 31, 7, 7);
  ASSERT_EQ(6u, e.ops.size());
  EXPECT_TRUE(std::holds_alternative<PathOp::Close>(e.ops[5].value));
  const auto& first = std::get<PathOp::CurveTo>(e.ops[1].value);
  EXPECT_DOUBLE_EQ(88, first.c1x);
  EXPECT_NEAR(34.8661, first.c1y, 1e-9);
  EXPECT_EQ((DesignPoint{88, 31}), e.current);

  // A quadratic from (0, 0) via (3, 3) to (6, 0): cubic controls at 2/3 of the way.
  Pen q;
  q.move_to({0, 0}).quad_to({3, 3}, {6, 0});
  const auto& c = std::get<PathOp::CurveTo>(q.ops[1].value);
  EXPECT_DOUBLE_EQ(2, c.c1x);
  EXPECT_DOUBLE_EQ(2, c.c1y);
  EXPECT_DOUBLE_EQ(4, c.c2x);
  EXPECT_DOUBLE_EQ(2, c.c2y);
}

TEST(MascotFigure, DesignPointsLandFlippedInTheLayers) {
  Pen p;
  p.move_to({10, 4}).line_to({20, 96}).close();
  const island::draw::Path path = to_layer(p.ops);
  ASSERT_EQ(3u, path.steps().size());
  EXPECT_DOUBLE_EQ(96, path.steps()[0].p[1]);
  EXPECT_DOUBLE_EQ(4, path.steps()[1].p[1]);
  EXPECT_TRUE(to_layer({}).empty());
}

TEST(MascotFigure, HullSpansItsStrokedBox) {
  const Pen h = hull();
  EXPECT_EQ(9u, h.ops.size());
  const Bounds b = drawn_bounds(h);
  // The 7-unit stroke adds 3.5 on every side.
  EXPECT_NEAR(12.5, b.x0 - 3.5, 1e-9);
  EXPECT_NEAR(87.5, b.x1 + 3.5, 1e-9);
  EXPECT_NEAR(18.5, b.y0 - 3.5, 1e-9);
  EXPECT_NEAR(79.5, b.y1 + 3.5, 0.01);
}

TEST(MascotFigure, PartyStripesSitOnTheCone) {
  const std::vector<DesignPoint> s = points(stripe(3.2, 4.5, 7));
  const DesignPoint want[] = {{47.744, 7.7}, {52.256, 7.7}, {53.282, 10.2}, {46.718, 10.2}};
  ASSERT_EQ(4u, s.size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(want[i].x, s[i].x, 5e-4) << i;
    EXPECT_NEAR(want[i].y, s[i].y, 5e-4) << i;
  }
  const std::vector<DesignPoint> base = points(stripe(3.2, 18.5, 18.5));
  EXPECT_NEAR(42, base[0].x, 1e-9);
  EXPECT_NEAR(58, base[1].x, 1e-9);
  EXPECT_NEAR(21.7, base[0].y, 1e-9);
}

TEST(MascotFigure, SpiralsStartBesideTheEyeAndTurnOppositeWays) {
  for (const auto& [x, mirror] : {std::pair{kLeftEye, true}, std::pair{kRightEye, false}}) {
    const std::vector<DesignPoint> p = points(spiral(x, mirror));
    ASSERT_EQ(37u, p.size());
    EXPECT_NEAR(x + 0.4, p[0].x, 1e-9);
    EXPECT_NEAR(45, p[0].y, 1e-9);
    // A quarter turn in: below the eye line (y down) for the left eye, above it for the right.
    const double dy = p[4].y - 45;
    EXPECT_EQ(mirror, dy > 0) << x;
  }
}

TEST(MascotFigure, RecipesMakeOneCellPerColourSharingTheBirthRate) {
  auto image = std::make_shared<island::draw::Image>();
  struct Case {
    const Spray& spray;
    std::size_t cells;
    double rate;
  };
  const Case cases[] = {{confetti(), 5, 18}, {hearts(), 1, 14}, {sparkles(), 2, 20}, {zzz(), 1, 0.55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spray.symbol);
    const auto list = cells(c.spray, image, 2);
    ASSERT_EQ(c.cells, list.size());
    for (const auto& cell : list) {
      EXPECT_DOUBLE_EQ(c.rate, cell.birth_rate);
      EXPECT_DOUBLE_EQ(0.3 * c.spray.lifetime, cell.lifetime_range);
      EXPECT_DOUBLE_EQ(0.45 * c.spray.velocity, cell.velocity_range);
      EXPECT_EQ(image, cell.contents);
    }
  }
  EXPECT_TRUE(cells(confetti(), nullptr, 2).empty());
}

TEST(MascotFigure, TheTreeStartsHiddenWithItsPropsOff) {
  island::draw::Kit kit_(3);
  Mascot m = Mascot::create(kit_, 2);
  // Each spray's particles are the kit's symbol at the recipe's size.
  ASSERT_EQ(5u, m.sprays.confetti.size());
  ASSERT_EQ(1u, m.sprays.zzz.size());
  ASSERT_TRUE(m.sprays.zzz[0].contents);
  EXPECT_EQ(36, m.sprays.zzz[0].contents->width);
  EXPECT_EQ(3, m.sprays.zzz[0].contents_scale);
  EXPECT_EQ("mascot", m.root->name);
  EXPECT_EQ(0, m.root->model.opacity);
  EXPECT_EQ(5, m.root->model.z_position);
  for (const auto* l : {&m.cheeks, &m.drop, &m.badge, &m.orbit, &m.eyes[0].arc, &m.eyes[1].spiral})
    EXPECT_EQ(0, (*l)->model.opacity);
  EXPECT_EQ(0, m.burst->model.birth_rate);
  EXPECT_EQ(20, m.steady->model.z_position);
  // The body turns about the bottom of the hull.
  EXPECT_DOUBLE_EQ(0.5, m.body->model.anchor.x);
  EXPECT_NEAR(0.205, m.body->model.anchor.y, 1e-12);
  EXPECT_DOUBLE_EQ(20.5, m.body->model.position.y);
  // The spiral turns about its eye centre.
  const island::draw::Box spiral = m.eyes[0].spiral->frame();
  EXPECT_NEAR(0, spiral.x, 1e-9);
  EXPECT_NEAR(0, spiral.y, 1e-9);
  EXPECT_DOUBLE_EQ(0.42, m.orbit->model.scale_y);
  // The glow sits under the hull, the mouth over the face, eyes left first.
  EXPECT_EQ((island::draw::Box{-14, -3, 128, 46}), m.glow->frame());
  ASSERT_EQ(3u, m.face_layer->sublayers().size());
  EXPECT_EQ(m.eyes[0].root, m.face_layer->sublayers()[0]);
  EXPECT_EQ(m.mouth, m.face_layer->sublayers()[2]);
}

TEST(MascotFigure, HatsAreRebuiltOnlyWhenTheyChange) {
  island::draw::Kit kit_;
  Mascot m = Mascot::create(kit_, 2);
  m.put_on(Hat::Santa);
  ASSERT_EQ(3u, m.hat->sublayers().size());
  // The trim is a stroke, the cap and pompom fills.
  const auto& trim = m.hat->sublayers()[1]->shape;
  EXPECT_EQ(0, trim->fill.a);
  EXPECT_EQ(colour(ink::cream), trim->stroke);
  EXPECT_DOUBLE_EQ(5.4, m.hat->sublayers()[1]->model.line_width);
  const auto cap = m.hat->sublayers()[0];
  m.put_on(Hat::Santa);
  EXPECT_EQ(cap, m.hat->sublayers()[0]);
  m.put_on(Hat::Party);
  EXPECT_EQ(4u, m.hat->sublayers().size());
  m.put_on(std::nullopt);
  EXPECT_TRUE(m.hat->sublayers().empty());
  EXPECT_FALSE(m.hat_worn);
}

}  // namespace
