/*
 * Builds small layer trees, paints them into an image and checks single pixels where the geometry
 * gives a known answer. Layer frames count y upward from the bottom left, while picture rows count
 * downward from the top, so at scale 1 a height h on the 20-point canvas is found near row 20 - h.
 * Painting without a time uses the model values; with a time it evaluates the animations then.
 * Samples are taken away from edges, and blended values get a tolerance.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/emitter.h"
#include "menubar/island/draw/render.h"
#include "menubar/tests/island/draw/pixels.h"
#include "tests/support/temp_home.h"

namespace island::draw {
namespace {

using testing::pixel;

// The canvas: 40 × 20 points, black.
LayerRef canvas() {
  // The opaque black ground makes an unpainted pixel read as 0 in every colour. Tests that look at
  // alpha use a clear root instead.
  LayerRef root = Layer::make("root");
  root->set_frame({0, 0, 40, 20});
  root->background = Colour::black(1);
  return root;
}

// The frame is in the parent's points, so a square nested in another layer is placed from that
// layer's bottom left corner.
LayerRef square(Box frame, Colour colour) {
  LayerRef l = Layer::make();
  l->set_frame(frame);
  l->background = colour;
  return l;
}

TEST(Render, ALayerLandsWhereItsBottomLeftFrameSays) {
  LayerRef root = canvas();
  root->add_sublayer(square({0, 0, 10, 10}, {1, 0, 0, 1}));  // bottom left
  root->add_sublayer(square({30, 10, 10, 10}, {0, 0, 1, 1}));  // top right
  const Image img = paint_image(*root, {40, 20}, 1);
  ASSERT_EQ(img.width, 40);
  ASSERT_EQ(img.height, 20);
  // Row 17 is about 3 points above the bottom and so inside the red square, which fills rows 10 to
  // 19.
  EXPECT_EQ(pixel(img, 2, 17).r, 255);  // rows grow downward in the picture
  EXPECT_EQ(pixel(img, 2, 2).r, 0);
  EXPECT_EQ(pixel(img, 37, 2).b, 255);
  EXPECT_EQ(pixel(img, 37, 17).b, 0);
  EXPECT_EQ(pixel(img, 20, 10).a, 255);  // the root's black
  // At twice the scale every point is two pixels.
  const Image big = paint_image(*root, {40, 20}, 2);
  EXPECT_EQ(big.width, 80);
  // Pixel 19 is 9.5 points across and still red, while pixel 21 is 10.5 and past the edge.
  EXPECT_EQ(pixel(big, 19, 21).r, 255);
  EXPECT_EQ(pixel(big, 21, 21).r, 0);
}

TEST(Render, OpacityHiddenClippingAndMasksAreHonoured) {
  LayerRef root = canvas();
  LayerRef half = square({0, 0, 10, 10}, {1, 1, 1, 1});
  // Half of white over black is 127.5, hence 128 with a tolerance of 2 below.
  half->model.opacity = 0.5;
  root->add_sublayer(half);
  LayerRef gone = square({10, 0, 10, 10}, {1, 1, 1, 1});
  gone->hidden = true;
  root->add_sublayer(gone);
  // A clipping parent cuts a child that hangs out of it.
  LayerRef clip = square({20, 0, 10, 10}, {0, 0, 0, 0});
  clip->masks_to_bounds = true;
  // The child would reach from x = 25 to 45 on the canvas, but its parent ends at 30. Green is
  // expected at 27 and gone at 32.
  clip->add_sublayer(square({5, 0, 20, 10}, {0, 1, 0, 1}));
  root->add_sublayer(clip);
  // A mask keeps only its own left half.
  LayerRef masked = square({30, 0, 10, 10}, {1, 0, 0, 1});
  // The mask is placed in the masked layer's own coordinates and covers x 30 to 35 of the canvas.
  // Its alpha is what counts: though black, it leaves the red unchanged.
  masked->mask = square({0, 0, 5, 10}, {0, 0, 0, 1});
  root->add_sublayer(masked);

  const Image img = paint_image(*root, {40, 20}, 1);
  EXPECT_NEAR(pixel(img, 5, 15).r, 128, 2);
  EXPECT_EQ(pixel(img, 15, 15).r, 0);
  EXPECT_EQ(pixel(img, 27, 15).g, 255);
  EXPECT_EQ(pixel(img, 32, 15).g, 0);
  EXPECT_EQ(pixel(img, 32, 15).r, 255);
  EXPECT_EQ(pixel(img, 37, 15).r, 0);
}

TEST(Render, TransformsTurnAboutTheAnchor) {
  LayerRef root = canvas();
  LayerRef grown = square({8, 8, 4, 4}, {1, 1, 1, 1});
  // Four points doubled to eight, spread evenly around 10: from 6 to 14. Scaling from the corner
  // would give 8 to 16 and miss the sample at (6, 10).
  grown->model.scale_x = grown->model.scale_y = 2;  // about its centre (10, 10)
  root->add_sublayer(grown);
  LayerRef moved = square({30, 0, 4, 4}, {0, 1, 0, 1});
  // Positive is upward, so the square moves to rows 6 to 9 of the picture and leaves row 18 black.
  moved->model.translate_y = 10;
  root->add_sublayer(moved);
  const Image img = paint_image(*root, {40, 20}, 1);
  EXPECT_EQ(pixel(img, 6, 10).r, 255);   // grown to (6, 6)–(14, 14)
  EXPECT_EQ(pixel(img, 13, 13).r, 255);
  EXPECT_EQ(pixel(img, 5, 10).r, 0);
  EXPECT_EQ(pixel(img, 31, 7).g, 255);   // lifted from y 0–4 to 10–14
  EXPECT_EQ(pixel(img, 31, 18).g, 0);
}

TEST(Render, AShapeStrokesOnlyItsPartFromStartToEnd) {
  LayerRef root = canvas();
  LayerRef line = Layer::make();
  line->set_frame({0, 0, 40, 20});
  Shape shape;
  shape.path.move_to(0, 10);
  shape.path.line_to(40, 10);
  shape.stroke = {1, 1, 1, 1};
  line->shape = shape;
  line->model.line_width = 4;
  // Half of the path's length of 40, so the stroke ends at x = 20.
  line->model.stroke_end = 0.5;
  root->add_sublayer(line);
  const Image img = paint_image(*root, {40, 20}, 1);
  EXPECT_EQ(pixel(img, 5, 10).r, 255);
  EXPECT_EQ(pixel(img, 35, 10).r, 0);
}

TEST(Render, APresentationTimePaintsTheAnimationsThen) {
  double t = 50;
  Animator animator([&] { return t; });
  LayerRef root = canvas();
  LayerRef dot = square({0, 0, 10, 10}, {1, 1, 1, 1});
  root->add_sublayer(dot);
  Animation fade = tween("opacity", 0, 1, 1.0, 0);
  // Linear timing makes half the time half the opacity, which the house curve would not.
  fade.timing = Timing::linear();
  dot->add("in", fade);
  EXPECT_EQ(pixel(paint_image(*root, {40, 20}, 1, t), 5, 15).r, 0);
  EXPECT_NEAR(pixel(paint_image(*root, {40, 20}, 1, t + 0.5), 5, 15).r, 128, 2);
  // The fade has been added and would give 0 at this moment, but without a time the painter
  // ignores it and takes the model's full opacity.
  EXPECT_EQ(pixel(paint_image(*root, {40, 20}, 1), 5, 15).r, 255);  // the model value
}

TEST(Render, TextIsSetInsideItsBoxFromTheTop) {
  LayerRef root = canvas();
  LayerRef label = Layer::make();
  // The upper half of the canvas, which is rows 0 to 9 of the picture.
  label->set_frame({0, 10, 40, 10});
  Text text;
  // Far too wide for 40 points, so text that overflowed its box downward would be caught in the
  // lower rows.
  text.string = "WWWWWWWWWWWWWW";
  text.font = "DejaVu Sans Bold";
  text.font_size = 9;
  label->text = text;
  root->add_sublayer(label);
  const Image img = paint_image(*root, {40, 20}, 1);
  int lit_inside = 0, lit_below = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      if (pixel(img, x, y).r < 128) continue;
      if (y < 10) ++lit_inside;
      else ++lit_below;
    }
  EXPECT_GT(lit_inside, 20);
  EXPECT_EQ(lit_below, 0);
}

TEST(Render, GradientsRunBetweenTheirUnitPoints) {
  LayerRef root = Layer::make();
  // Left without a background, so that the fading alpha of the radial gradient can be read.
  root->set_frame({0, 0, 40, 20});
  LayerRef axial = Layer::make();
  axial->set_frame({0, 0, 20, 20});
  // Unit points at mid-height make the colours run straight from left to right.
  axial->gradient = Gradient{{{1, 0, 0, 1}, {0, 0, 1, 1}}, {}, {0, 0.5}, {1, 0.5}, false};
  root->add_sublayer(axial);
  LayerRef radial = Layer::make();
  radial->set_frame({20, 0, 20, 20});
  // The end point gives the radius on each axis separately: half of 20, so 10 points. A circle
  // through the corner would have a radius of 14 and still show about a third of the white at the
  // rim.
  radial->gradient = Gradient{{{1, 1, 1, 1}, {1, 1, 1, 0}}, {0, 1}, {0.5, 0.5}, {1, 1}, true};
  root->add_sublayer(radial);
  const Image img = paint_image(*root, {40, 20}, 1);
  EXPECT_GT(pixel(img, 1, 10).r, 230);
  EXPECT_GT(pixel(img, 18, 10).b, 200);
  EXPECT_GT(pixel(img, 30, 10).a, 230);  // the centre
  EXPECT_LT(pixel(img, 39, 10).a, 30);   // the rim, 10 points out on either axis
  EXPECT_LT(pixel(img, 30, 0).a, 30);
}

TEST(Render, ShadowsAndBlursSpreadBeyondTheLayer) {
  LayerRef root = Layer::make();
  root->set_frame({0, 0, 40, 20});  // clear, so the shadow shows on its own
  LayerRef lit = square({4, 8, 8, 8}, {1, 1, 1, 1});
  lit->shadow = Shadow{};
  lit->model.shadow_opacity = 0.5;
  // No softening, so the shadow has hard edges and an even alpha of about 128.
  lit->model.shadow_radius = 0;
  // Right and down, since y is upward. The shadow covers x 8 to 16 in rows 8 to 16, so (14, 14)
  // lies in it but outside the layer itself, which ends at 12.
  lit->model.shadow_offset = {4, -4};
  root->add_sublayer(lit);
  LayerRef soft = square({26, 6, 8, 8}, {1, 1, 1, 1});
  soft->model.blur_radius = 4;
  root->add_sublayer(soft);
  const Image img = paint_image(*root, {40, 20}, 1);
  EXPECT_EQ(pixel(img, 6, 6).r, 255);               // the layer itself
  const auto shadow = pixel(img, 14, 14);           // right of it and lower down
  EXPECT_NEAR(shadow.a, 128, 2);
  EXPECT_EQ(shadow.r, 0);
  EXPECT_EQ(pixel(img, 14, 2).a, 0);
  EXPECT_GT(pixel(img, 25, 10).a, 20);              // blurred past its left edge
  EXPECT_LT(pixel(img, 30, 10).a, 255);
  // One point past the shadow and nine short of the blurred square, so neither may reach it.
  EXPECT_EQ(pixel(img, 17, 10).a, 0);
}

TEST(Render, AnEmitterDrawsTheSameSampleForTheSameTime) {
  double t = 0;
  Animator animator([&] { return t; });
  LayerRef root = canvas();
  LayerRef spray = Layer::make();
  spray->set_frame({0, 0, 40, 20});
  Emitter e;
  e.position = {20, 10};
  e.begin_time = 5;
  EmitterCell cell;
  cell.birth_rate = 40;
  cell.lifetime = 0.5;
  cell.velocity = 20;
  cell.velocity_range = 10;
  cell.emission_range = 2 * M_PI;
  cell.colour = {1, 1, 0, 1};
  e.cells = {cell};
  spray->emitter = e;
  // A burst: the rate is on only while its animation runs.
  spray->model.birth_rate = 0;
  // The clock is moved before adding, so the burst begins together with the emitter at 5.
  t = 5;
  spray->add("burst", tween("birthRate", 1, 1, 0.2, 0));
  root->add_sublayer(spray);

  // At 5.3 the burst is over, but with a life of 0.5 s even its first particle lasts until 5.5, so
  // all eight are still there.
  const std::vector<Particle> during = sample(*spray, 5.3);
  EXPECT_NEAR(static_cast<double>(during.size()), 8, 1);  // 40 a second for 0.2 s
  const std::vector<Particle> again = sample(*spray, 5.3);
  ASSERT_EQ(again.size(), during.size());
  // The positions must match exactly: a sample depends on the time asked for and not on earlier
  // samples.
  for (std::size_t i = 0; i < during.size(); ++i) {
    EXPECT_EQ(again[i].x, during[i].x);
    EXPECT_EQ(again[i].y, during[i].y);
  }
  EXPECT_TRUE(sample(*spray, 4.9).empty());   // before it began
  // The last particle is born by 5.2 and gone by 5.7.
  EXPECT_TRUE(sample(*spray, 5.75).empty());  // all lived out
  // Painted at that time, the particles show in the emitter's yellow.
  const Image img = paint_image(*root, {40, 20}, 1, 5.3);
  int yellow = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) yellow += pixel(img, x, y).r > 128 && pixel(img, x, y).g > 128;
  EXPECT_GT(yellow, 8);
}

TEST(Render, APngIsWrittenWholeOrNotAtAll) {
  test_support::TempDir home;
  LayerRef root = canvas();
  const std::filesystem::path file = home.path() / "tree.png";
  ASSERT_TRUE(write_png(*root, {40, 20}, 2, file));
  // On failure cairo returns an error surface rather than null, and its width of 0 would fail the
  // next check.
  cairo_surface_t* back = cairo_image_surface_create_from_png(file.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(back), 80);
  EXPECT_EQ(cairo_image_surface_get_height(back), 40);
  cairo_surface_destroy(back);

  // The folder does not exist, so the write has to fail and name the full path it was given.
  const std::filesystem::path nowhere = home.path() / "missing" / "tree.png";
  const Status failed = write_png(*root, {40, 20}, 1, nowhere);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "could not write " + nowhere.string());
  EXPECT_FALSE(std::filesystem::exists(nowhere.string() + ".tmp"));
}

}  // namespace
}  // namespace island::draw
