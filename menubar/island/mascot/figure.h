// menubar/island/mascot/figure.h: the mascot's figure as data: its colours,
// the design-space shapes of the hull, eyes, cheeks, sweat drop, badge and
// stars, the four seasonal hats and the four particle recipes. Everything
// here is plain values and pure functions; mascot.h builds layers of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "menubar/island/draw/geometry.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/mascot/pen.h"

namespace island::mascot {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// An sRGB colour from byte components.
draw::Colour colour(Rgb rgb, double alpha = 1);

namespace ink {
inline constexpr Rgb cream{250, 244, 234};
inline constexpr Rgb dark{11, 14, 20};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb glow_core{244, 119, 63};   // alpha 0.95
inline constexpr Rgb glow_mid{255, 164, 114};   // alpha 0.42
inline constexpr Rgb glow_edge{255, 185, 143};  // alpha 0
inline constexpr Rgb blush{244, 119, 63};       // alpha 0.55
inline constexpr Rgb sweat{142, 200, 244};      // alpha 0.95
inline constexpr Rgb badge_ring{0, 0, 0};
inline constexpr Rgb badge_dot{255, 159, 10};
inline constexpr Rgb star{255, 190, 110};
}  // namespace ink

// The eyes' centres on the eye line y = 45.
inline constexpr double kLeftEye = 43, kRightEye = 57;

// The cream hull: a pitched roof peaking at (50, 22), a cabin from x 29 to
// 71 and a bowl from x 16 to 84 bottoming out at y 76 (nine steps).
Pen hull();
// Both blush cheeks in one pen.
Pen cheeks();
// The happy eye arc "^" of the eye at x; its top lies at y 44.
Pen joy(double x);
// The dizzy spiral of the eye at x: 37 points winding out 2.2 turns from
// 0.4 units right of the centre; `mirror` (the left eye) turns it the other way.
Pen spiral(double x, bool mirror);
Pen sweat_drop();
// The five-pointed star k (0 to 2) of the ring orbiting the roof.
Pen star(int k);

enum class Hat : std::uint8_t { Witch, Santa, Party, Nightcap };

// One part of a hat: filled when it has no width, else stroked at it.
struct HatPart {
  Pen pen;
  Rgb colour;
  std::optional<double> width;
};
// The hat's parts in drawing order.
std::vector<HatPart> parts(Hat hat);
// The party hat's band between depths `from` and `to` below `top` (the cone's
// apex lies 1 unit above `top`).
Pen stripe(double top, double from, double to);

// A particle recipe: one emitter cell per colour.
struct Spray {
  std::string_view symbol;  // a system symbol name
  std::vector<Rgb> colours;
  double size = 0;          // of the symbol, points
  double velocity = 0;
  double emission_range = 0, emission_longitude = 0;  // radians
  double y_acceleration = 0;
  double spin = 0;
  double scale = 0, scale_speed = 0;
  double birth_rate = 0;  // of the whole recipe
  double lifetime = 0;
  double alpha_speed = 0;
};
const Spray& confetti();
const Spray& hearts();
const Spray& sparkles();
const Spray& zzz();

// The recipe's cells over its particle image (the symbol tinted white at the
// recipe's size, `contents_scale` pixels a point); no image gives no cells.
std::vector<draw::EmitterCell> cells(const Spray& spray, const draw::ImageRef& image, double contents_scale);

// The four ready-made cell lists.
struct Sprays {
  std::vector<draw::EmitterCell> confetti, hearts, sparkles, zzz;
};

}  // namespace island::mascot
