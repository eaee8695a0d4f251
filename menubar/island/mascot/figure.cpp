/*
 * Supplies the mascot's geometry, colours and particle settings as plain values, holding no state
 * but four constant recipes. The shape functions trace pens in a 100-unit design square whose y
 * runs downwards, so a smaller y is nearer the top. Hats come back as lists whose order is the
 * painting order, with later parts covering earlier ones. A particle recipe passes through cells,
 * which splits it into one emitter cell per colour around a shared image.
 */
#include "menubar/island/mascot/figure.h"

#include <cmath>
#include <numbers>

namespace island::mascot {

// Dividing by 255.0 maps the byte range onto 0 to 1 without integer division, so 255 gives exactly
// 1.
draw::Colour colour(Rgb rgb, double alpha) { return {rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, alpha}; }

// The outline is symmetric about x = 50. It covers only the fill; create also strokes it 7 units
// wide, which pushes the visible edge out by 3.5.
Pen hull() {
  Pen p;
  p.move_to({50, 22}).line_to({71, 38}).line_to({71, 50}).line_to({84, 50});
  p.quad_to({82, 74}, {50, 76}).quad_to({18, 74}, {16, 50});
  p.line_to({29, 50}).line_to({29, 38}).close();
  return p;
}

Pen cheeks() {
  Pen p;
  p.ellipse(35.5, 53.5, 3.8, 2.3).ellipse(64.5, 53.5, 3.8, 2.3);
  return p;
}

Pen joy(double x) {
  Pen p;
  p.move_to({x - 3.6, 47.4}).quad_to({x, 40.6}, {x + 3.6, 47.4});
  return p;
}

// Each of the 36 steps turns 22 degrees (2.2 × 360 / 36) while the radius grows evenly from 0.4 to
// 4. The y offset is stretched by 1.1, making the spiral slightly taller than wide.
Pen spiral(double x, bool mirror) {
  Pen p;
  for (int i = 0; i <= 36; ++i) {
    const double t = i / 36.0;
    const double r = 0.4 + 3.6 * t;
    double a = 2.2 * 2 * std::numbers::pi * t;
    // Negating the angle flips the y offsets, so the two eyes wind in opposite directions from the
    // same starting point.
    if (!mirror) a = -a;
    const DesignPoint point{x + r * std::cos(a), 45 + 1.1 * r * std::sin(a)};
    if (i == 0) p.move_to(point);
    else p.line_to(point);
  }
  return p;
}

// Starts and ends at the tip (24.5, 26). The round end reaches down to y 38.7 and spans x 20.4 to
// 28.6.
Pen sweat_drop() {
  Pen p;
  p.move_to({24.5, 26});
  p.curve_to({24.5, 26}, {28.6, 32}, {28.6, 34.6});
  p.curve_to({28.6, 36.9}, {26.8, 38.7}, {24.5, 38.7});
  p.curve_to({22.2, 38.7}, {20.4, 36.9}, {20.4, 34.6});
  p.curve_to({20.4, 32}, {24.5, 26}, {24.5, 26});
  return p.close();
}

// Centres lie 120 degrees apart on a circle of radius 20 about (50, 16), for example (70, 16) for
// k = 0 and about (40, 33.3) for k = 1. The orbit and stars layers pivot on that same point, so
// moving the ring means moving both.
Pen star(int k) {
  const double turn = 2 * std::numbers::pi;
  const double cx = 50 + 20 * std::cos(turn * k / 3), cy = 16 + 20 * std::sin(turn * k / 3);
  Pen p;
  for (int j = 0; j < 10; ++j) {
    // Subtracting a quarter turn puts the first tip straight up. Even j then lands on an outer tip
    // and odd j on an inner notch, 36 degrees apart.
    const double a = j * turn / 10 - std::numbers::pi / 2;
    const double r = j % 2 == 0 ? 6 : 2.7;
    const DesignPoint point{cx + r * std::cos(a), cy + r * std::sin(a)};
    if (j == 0) p.move_to(point);
    else p.line_to(point);
  }
  return p.close();
}

Pen stripe(double top, double from, double to) {
  // Half the cone's width at depth d: the cone widens from 0 to 8 over a height of 19.5, and the
  // +1 counts from the apex instead of from top. Depth 4.5 gives 5.5 / 19.5 × 8, about 2.26.
  // Changing the party cone means changing these numbers too.
  auto half = [](double d) { return (d + 1) / 19.5 * 8; };
  Pen p;
  p.move_to({50 - half(from), top + from}).line_to({50 + half(from), top + from});
  p.line_to({50 + half(to), top + to}).line_to({50 - half(to), top + to});
  return p.close();
}

std::vector<HatPart> parts(Hat hat) {
  std::vector<HatPart> out;
  switch (hat) {
    case Hat::Witch: {
      Pen crown;
      crown.move_to({40.5, 21.2}).quad_to({46, 12.2}, {50, 2.2}).quad_to({52.5, -2.8}, {59.5, -2.3});
      crown.quad_to({54.5, 1.2}, {54, 8.2}).quad_to({55.5, 15.2}, {59.5, 21.2}).close();
      Pen band;
      band.move_to({42.2, 16.6}).quad_to({50, 14.8}, {57.3, 16.6}).line_to({58.4, 19.2});
      band.quad_to({50, 17.4}, {41.3, 19.2}).close();
      Pen brim;
      brim.ellipse(50, 21.6, 15, 3.2);
      out.push_back({crown, {62, 44, 99}, std::nullopt});
      out.push_back({band, {255, 190, 110}, std::nullopt});
      // Pushed last so that the brim covers the lower edge of both crown and band.
      out.push_back({brim, {62, 44, 99}, std::nullopt});
      break;
    }
    case Hat::Santa: {
      Pen cap;
      cap.move_to({39.5, 21.2}).quad_to({43, 7.2}, {55, 4.7}).quad_to({66, 3.2}, {70, 14.2});
      cap.quad_to({63, 9.2}, {58, 12.2}).quad_to({60, 16.2}, {60.5, 21.2}).close();
      Pen trim;
      // An open line that relies on its stroke for thickness: at width 5.4 it covers y 18.7 to
      // 24.1, and the round caps from shape carry it 2.7 units past each end.
      trim.move_to({39.5, 21.4}).line_to({60.5, 21.4});
      Pen pompom;
      pompom.ellipse(70, 14.7, 3.2, 3.2);
      out.push_back({cap, {217, 71, 59}, std::nullopt});
      out.push_back({trim, ink::cream, 5.4});
      out.push_back({pompom, ink::cream, std::nullopt});
      break;
    }
    case Hat::Party: {
      Pen cone;
      cone.move_to({42, 21.7}).line_to({50, 2.2}).line_to({58, 21.7}).close();
      Pen pompom;
      pompom.ellipse(50, 1.7, 2.4, 2.4);
      out.push_back({cone, {244, 119, 63}, std::nullopt});
      // The top of 3.2 is the cone's apex at y 2.2 plus the 1 unit that stripe expects.
      out.push_back({stripe(3.2, 4.5, 7), {246, 240, 230}, std::nullopt});
      out.push_back({stripe(3.2, 11, 13.5), {246, 240, 230}, std::nullopt});
      out.push_back({pompom, {255, 190, 110}, std::nullopt});
      break;
    }
    case Hat::Nightcap: {
      Pen cap;
      cap.move_to({39.5, 21.7}).quad_to({41, 8.2}, {53, 5.7}).quad_to({66, 4.2}, {73, 17.2});
      cap.quad_to({65, 11.7}, {59.5, 14.2}).quad_to({61, 18.2}, {60.5, 21.7}).close();
      Pen trim;
      trim.move_to({39.5, 21.6}).line_to({60.5, 21.6});
      Pen pompom;
      pompom.ellipse(73.5, 18.7, 3, 3);
      out.push_back({cap, {74, 91, 168}, std::nullopt});
      out.push_back({trim, {246, 240, 230}, 4.6});
      out.push_back({pompom, {246, 240, 230}, std::nullopt});
      break;
    }
  }
  return out;
}

// Built on the first call and shared afterwards. The values follow Spray's field order, so
// reordering those fields silently changes the recipe. Opacity falls by 0.4 × 2.2 = 0.88 over the
// nominal lifetime, leaving pieces faint when they end.
const Spray& confetti() {
  static const Spray s{"rectangle.fill",
                       {{244, 119, 63}, {255, 190, 110}, {127, 203, 176}, {156, 140, 240}, {246, 240, 230}},
                       9, 190, 1.15, -std::numbers::pi / 2, -260, 5, 0.55, 0, 90, 2.2, -0.4};
  return s;
}

// The fade rate is matched to the lifetime: 0.75 × 1.3 is about 0.98, so a heart is nearly clear
// when it expires. Change the two together.
const Spray& hearts() {
  static const Spray s{"heart.fill", {{255, 122, 107}}, 10, 34, 0.9, std::numbers::pi / 2, 18, 0, 0.7, 0.25, 14, 1.3,
                       -0.75};
  return s;
}

// The full-circle emission range sends sparkles in every direction, which makes the zero longitude
// immaterial. They shrink from 0.6 to about 0.15 over the 0.9 lifetime.
const Spray& sparkles() {
  static const Spray s{"sparkle", {{255, 190, 110}, {246, 240, 230}}, 10, 70, 2 * std::numbers::pi, 0, 0, 2, 0.6, -0.5,
                       40, 0.9, -1.1};
  return s;
}

const Spray& zzz() {
  static const Spray s{"zzz", {{246, 240, 230}}, 12, 9, 0.25, std::numbers::pi / 2 - 0.5, 4, 0, 0.4, 0.12, 0.55, 2.8,
                       -0.34};
  return s;
}

std::vector<draw::EmitterCell> cells(const Spray& spray, const draw::ImageRef& image, double contents_scale) {
  std::vector<draw::EmitterCell> out;
  if (!image) return out;
  // Shares the recipe's rate among its colours so that adding one does not add particles:
  // confetti's 90 over five colours is 18 each. With no colours the loop below does not run and
  // the result is empty.
  const double each = spray.birth_rate / static_cast<double>(spray.colours.size());
  for (const Rgb& rgb : spray.colours) {
    draw::EmitterCell c;
    c.name = spray.symbol;
    c.contents = image;
    c.contents_scale = contents_scale;
    c.colour = colour(rgb);
    c.birth_rate = each;
    c.lifetime = spray.lifetime;
    // The ranges are fractions of the base values, so retuning a recipe scales its spread with it;
    // confetti's velocity of 190 gets a range of 85.5.
    c.lifetime_range = 0.3 * spray.lifetime;
    c.velocity = spray.velocity;
    c.velocity_range = 0.45 * spray.velocity;
    c.emission_longitude = spray.emission_longitude;
    c.emission_range = spray.emission_range;
    c.y_acceleration = spray.y_acceleration;
    c.spin = spray.spin;
    c.spin_range = 2 * spray.spin;
    c.scale = spray.scale;
    c.scale_range = 0.35 * spray.scale;
    c.scale_speed = spray.scale_speed;
    c.alpha_speed = spray.alpha_speed;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace island::mascot
