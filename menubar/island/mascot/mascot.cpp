/*
 * Builds the mascot's layer tree once and then moves it between faces by changing opacities,
 * transforms, paths and looping animations. The tree nests by motion: root holds the glow and
 * drift, drift holds body, and body holds the hull, hat, face and props, so each level can move
 * without disturbing the others. A mood enters through wear, which looks up its face, compares it
 * with the previous one and hands both to loops for the endless animations. The layers must come
 * from create before wear or put_on touches them.
 */
#include "menubar/island/mascot/mascot.h"

#include <cmath>
#include <numbers>

#include "menubar/island/draw/animator.h"

namespace island::mascot {
namespace {

using draw::Layer;
using draw::LayerRef;

// Shared by the eye transforms and the pops. For a unit mass, critical damping would be about
// 45.6, so 24 lets the motion overshoot a little before it settles.
constexpr double kSpringStiffness = 520, kSpringDamping = 24;

LayerRef named(LayerRef layer, std::string name) {
  layer->name = std::move(name);
  return layer;
}

// Stacks three versions of one eye under a common root: open, drawn arc and spiral. The last two
// start transparent, and wear then selects one by opacity, so changing an eye needs no new layers.
EyeLayers make_eye(double x, bool mirror, double shape_scale) {
  EyeLayers eye;
  eye.root = named(pivot(x, 45), mirror ? "eye-left" : "eye-right");
  eye.open = named(pivot(x, 45), "open");
  eye.root->add_sublayer(eye.open);
  Pen ball, highlight;
  ball.ellipse(x, 45, 3.4, 5);
  highlight.ellipse(x + 1.15, 43, 1.15, 1.15);
  eye.open->add_sublayer(shape(ball, ink::dark, std::nullopt, 0, shape_scale));
  eye.open->add_sublayer(shape(highlight, ink::white, std::nullopt, 0, shape_scale));
  eye.arc = named(shape(joy(x), std::nullopt, ink::dark, 2.6, shape_scale), "arc");
  eye.arc->model.opacity = 0;
  eye.root->add_sublayer(eye.arc);
  eye.spiral = named(shape(spiral(x, mirror), std::nullopt, ink::dark, 1.25, shape_scale), "spiral");
  // Moves the pivot from the square's middle to the eye's centre, the same values that pivot(x,
  // 45) gives. Without this the spin would swing the spiral around the whole face.
  eye.spiral->model.anchor = {x / 100, 0.55};
  eye.spiral->model.position = {x, 55};
  eye.spiral->model.opacity = 0;
  eye.root->add_sublayer(eye.spiral);
  return eye;
}

// The glow: a radial wash under the hull, warm at its centre.
LayerRef make_glow() {
  LayerRef glow = Layer::make("glow");
  draw::Gradient g;
  g.radial = true;
  g.colours = {colour(ink::glow_core, 0.95), colour(ink::glow_mid, 0.42), colour(ink::glow_edge, 0)};
  // The wash is already clear at 0.62 of the way out, so the frame's edge does not show.
  g.locations = {0, 0.3, 0.62};
  g.start = {0.5, 0.5};
  g.end = {1, 1};
  glow->gradient = g;
  // The frame is centred on (50, 20) in layer terms, which is design y 80, right at the hull's
  // foot.
  glow->set_frame({-14, -3, 128, 46});
  return glow;
}

}  // namespace

// Flips y because the design square runs down and layers run up. Anchor and position name the same
// point, so the layer still covers its parent's square exactly: (50, 79.5) gives anchor (0.5,
// 0.205) and position (50, 20.5).
LayerRef pivot(double x, double y) {
  LayerRef l = Layer::make();
  l->model.bounds = {0, 0, 100, 100};
  l->model.anchor = {x / 100, 1 - y / 100};
  l->model.position = {x, 100 - y};
  return l;
}

LayerRef shape(const Pen& pen, std::optional<Rgb> fill, std::optional<Rgb> stroke, double line_width,
               double contents_scale, double fill_alpha) {
  LayerRef l = Layer::make();
  l->model.bounds = {0, 0, 100, 100};
  l->model.anchor = {0.5, 0.5};
  l->model.position = {50, 50};
  std::optional<draw::Colour> f, s;
  if (fill) f = colour(*fill, fill_alpha);
  if (stroke) s = colour(*stroke);
  // Must come before the cap and join are set, since paint is what creates the layer's shape.
  paint(*l, pen.ops, f, s, line_width);
  l->contents_scale = contents_scale;
  l->shape->cap = draw::LineCap::Round;
  l->shape->join = draw::LineJoin::Round;
  return l;
}

// Reuses an existing shape, so repainting the mouth keeps its round caps and joins. Resetting an
// absent fill or stroke to clear matters there too: a filled grin after a stroked smile must not
// keep the old outline.
void paint(Layer& layer, const std::vector<layout::PathOp>& ops, std::optional<draw::Colour> fill,
           std::optional<draw::Colour> stroke, double line_width) {
  if (!layer.shape) layer.shape.emplace();
  layer.shape->path = to_layer(ops);
  layer.shape->fill = fill.value_or(draw::Colour{});
  if (stroke) {
    layer.shape->stroke = *stroke;
    layer.model.line_width = line_width;
  } else {
    layer.shape->stroke = draw::Colour{};
  }
}

LayerRef emitter() {
  LayerRef l = Layer::make();
  l->emitter.emplace();
  l->model.birth_rate = 0;
  l->model.z_position = 20;
  return l;
}

Mascot Mascot::create(draw::Kit& kit, double shape_scale) {
  Mascot m;
  m.shape_scale = shape_scale;
  m.root = Layer::make("mascot");
  m.root->model.bounds = {0, 0, 100, 100};
  m.root->model.z_position = 5;
  // The figure starts hidden. Neither wear nor put_on changes this opacity, so whoever places root
  // has to raise it.
  m.root->model.opacity = 0;

  m.glow = make_glow();
  m.root->add_sublayer(m.glow);
  // The pivot is the hull's painted bottom edge: the outline ends at y 76 and half of its 7-unit
  // stroke adds 3.5. Squashing and rocking therefore keep the foot in place. The glow hangs from
  // root and does not follow.
  m.drift = named(pivot(50, 79.5), "drift");
  m.root->add_sublayer(m.drift);
  m.body = named(pivot(50, 79.5), "body");
  m.drift->add_sublayer(m.body);

  m.hull = named(shape(mascot::hull(), ink::cream, ink::cream, 7, shape_scale), "hull");
  m.body->add_sublayer(m.hull);
  m.hat = named(pivot(50, 18), "hat");
  m.body->add_sublayer(m.hat);
  // The 0.55 sits in the fill, separate from the layer's opacity, and the two multiply: a face
  // asking for 0.4 shows the blush at 0.22.
  m.cheeks = named(shape(mascot::cheeks(), ink::blush, std::nullopt, 0, shape_scale, 0.55), "cheeks");
  m.cheeks->model.opacity = 0;
  m.body->add_sublayer(m.cheeks);

  m.face_layer = named(pivot(50, 45), "face");
  m.body->add_sublayer(m.face_layer);
  m.eyes[0] = make_eye(kLeftEye, true, shape_scale);
  m.eyes[1] = make_eye(kRightEye, false, shape_scale);
  m.face_layer->add_sublayer(m.eyes[0].root);
  m.face_layer->add_sublayer(m.eyes[1].root);
  // Empty until wear paints it. The anchor below puts the pivot at design y 55.5, the middle of
  // the mouth, so that pops grow from there.
  m.mouth = named(shape(Pen{}, std::nullopt, std::nullopt, 0, shape_scale), "mouth");
  m.mouth->model.anchor = {0.5, 0.445};
  m.mouth->model.position = {50, 44.5};
  m.face_layer->add_sublayer(m.mouth);

  m.drop = named(shape(sweat_drop(), ink::sweat, std::nullopt, 0, shape_scale, 0.95), "drop");
  m.drop->model.opacity = 0;
  m.body->add_sublayer(m.drop);

  m.badge = named(pivot(81, 31), "badge");
  m.badge->model.opacity = 0;
  Pen ring, dot;
  ring.ellipse(81, 31, 9.6, 9.6);
  dot.ellipse(81, 31, 7, 7);
  m.badge->add_sublayer(shape(ring, ink::badge_ring, std::nullopt, 0, shape_scale));
  m.badge->add_sublayer(shape(dot, ink::badge_dot, std::nullopt, 0, shape_scale));
  m.body->add_sublayer(m.badge);

  m.orbit = named(pivot(50, 16), "orbit");
  // Flattens the ring into an ellipse, 20 units across by 8.4 up from its centre. The squash
  // belongs on this parent while the child turns; on one turning layer the ellipse could tilt with
  // the spin.
  draw::set_key(*m.orbit, "transform.scale.y", 0.42);
  m.orbit->model.opacity = 0;
  m.stars = named(pivot(50, 16), "stars");
  for (int k = 0; k < 3; ++k) m.stars->add_sublayer(shape(star(k), ink::star, std::nullopt, 0, shape_scale));
  m.orbit->add_sublayer(m.stars);
  m.body->add_sublayer(m.orbit);

  auto cells_of = [&](const Spray& spray) {
    return cells(spray, kit.symbol(spray.symbol, "particle", draw::Colour::white(1), spray.size), kit.scale);
  };
  // The four lists share one type, so a wrong order would still compile; keep it matching the
  // fields of Sprays.
  m.sprays = {cells_of(confetti()), cells_of(hearts()), cells_of(sparkles()), cells_of(zzz())};
  // The emitters are not added to root; the caller attaches them to another layer.
  m.burst = named(emitter(), "burst");
  m.steady = named(emitter(), "steady");
  return m;
}

// Passing no hat clears the layers and stops there. Asking for the hat already worn returns early
// and rebuilds nothing.
void Mascot::put_on(std::optional<Hat> wanted) {
  if (wanted == hat_worn) return;
  hat_worn = wanted;
  draw::quietly([&] {
    hat->remove_all_sublayers();
    if (!wanted) return;
    for (const HatPart& part : parts(*wanted)) {
      const bool stroked_part = part.width.has_value();
      hat->add_sublayer(shape(part.pen, stroked_part ? std::nullopt : std::optional<Rgb>(part.colour),
                              stroked_part ? std::optional<Rgb>(part.colour) : std::nullopt, part.width.value_or(0),
                              shape_scale));
    }
  });
}

// Reads the opacity on screen before changing the model, so a fade that interrupts another starts
// from what is visible. With no presented value the target stands in, the difference is zero and
// the change is immediate. Differences up to 0.01 are not animated.
void Mascot::fade(Layer& layer, double target, bool animate) {
  const double shown = draw::presented(layer, "opacity").value_or(target);
  layer.model.opacity = target;
  if (animate && std::abs(shown - target) > 0.01) layer.add("fade", draw::tween("opacity", shown, target, 0.16, 0));
}

// Works like fade, but springs and accepts any numeric key path. Using the path as the animation's
// key gives an eye's scales and shifts separate slots, so they can run together.
void Mascot::settle(Layer& layer, const char* key_path, double target, bool animate) {
  const double shown = draw::presented(layer, key_path).value_or(target);
  draw::set_key(layer, key_path, target);
  if (animate && std::abs(shown - target) > 0.001)
    layer.add(key_path, draw::spring(key_path, draw::Value(shown), kSpringStiffness, kSpringDamping));
}

void Mascot::wear(Mood mood, bool animate) {
  // Copied before face is overwritten, because the comparisons below and loops need the old face.
  // It is empty on the first call, which counts as everything having changed.
  const std::optional<Face> previous = face;
  const Face f = face_of(mood);
  face = f;
  if (previous && *previous == f) return;

  draw::quietly([&] {
    // Opacities.
    fade(*glow, f.glow * (large ? 1.0 : 0.65), animate);
    fade(*cheeks, f.cheeks, animate);
    fade(*drop, f.drop ? 1 : 0, animate);
    fade(*badge, f.badge ? 1 : 0, animate);
    fade(*orbit, f.stars ? 1 : 0, animate);

    // Eyes, left then right.
    for (int i = 0; i < 2; ++i) {
      EyeLayers& eye = eyes[static_cast<std::size_t>(i)];
      const EyeShape s = f.eyes[static_cast<std::size_t>(i)];
      const double x = i == 0 ? kLeftEye : kRightEye;
      // Open and spiral eyes have no path, so the arc keeps its last one and fades out in its old
      // shape. The sign mirrors the squeezed eyes to point at each other.
      if (const std::optional<Pen> arc = eye_path(s, x, i == 0 ? 1 : -1)) eye.arc->shape->path = to_layer(arc->ops);
      fade(*eye.open, s == EyeShape::Open ? 1 : 0, animate);
      fade(*eye.arc, drawn(s) ? 1 : 0, animate);
      fade(*eye.spiral, s == EyeShape::Spiral ? 1 : 0, animate);
      settle(*eye.root, "transform.scale.x", f.eye_scale.first, animate);
      settle(*eye.root, "transform.scale.y", f.eye_scale.second, animate);
      settle(*eye.root, "transform.translation.x", f.eye_shift.first, animate);
      // The shift's y runs down the design square and up the layers.
      settle(*eye.root, "transform.translation.y", -f.eye_shift.second, animate);
      // Pops just the eye whose shape changed. Going from Happy to Wink leaves the right eye in
      // Joy, so it stays still.
      if (previous && previous->eyes[static_cast<std::size_t>(i)] != s && drawn(s) && animate)
        eye.arc->add("pop", draw::spring("transform.scale", draw::Value(0.6), kSpringStiffness, kSpringDamping));
    }

    // Mouth.
    if (!previous || !(previous->mouth == f.mouth)) {
      if (const std::optional<Pen> path = mouth_path(f.mouth)) {
        const draw::Colour ink_dark = colour(ink::dark);
        if (stroked(f.mouth)) paint(*mouth, path->ops, std::nullopt, ink_dark, 2.6);
        else paint(*mouth, path->ops, ink_dark, std::nullopt, 0);
        // Set directly instead of faded, since the pop already brings the new mouth in.
        mouth->model.opacity = 1;
        if (animate)
          mouth->add("pop", draw::spring("transform.scale", draw::Value(0.4), kSpringStiffness, kSpringDamping));
      } else {
        // The old path is kept, so a disappearing mouth fades in the shape it had.
        fade(*mouth, 0, animate);
      }
    }

    if (animate) loops(previous, f);
  });
}

// Restarts a loop only when its part of the face changed, so an unchanged sway carries on without
// a jump. Each block first removes its old animations, then adds those the new face needs.
void Mascot::loops(const std::optional<Face>& previous, const Face& f) {
  const double turn = 2 * std::numbers::pi;
  // True when the field differs or there is no earlier face; the first test also guards the
  // dereference of previous.
  auto handled = [&](auto field) { return !previous || field(*previous) != field(f); };

  if (handled([](const Face& x) { return x.drift; })) {
    // Removes all four keys because the cases use different sets: a jump leaves scale animations
    // that a plain sway would not replace.
    for (const char* key : {"sea-y", "sea-r", "sea-sy", "sea-sx"}) drift->remove_animation(key);
    switch (f.drift) {
      case 0:
        sway(*drift, "sea-y", "transform.translation.y", -1.2, 1.2, 1.2, 0);
        break;
      case 1:
        sway(*drift, "sea-y", "transform.translation.y", -1.6, 1.6, 1.0, 0);
        sway(*drift, "sea-r", "transform.rotation.z", -0.07, 0.07, 1.2, 0.6);
        break;
      case 2: {
        // One entry for each value in the lists below. The hull rests for half of the 2.4 cycle,
        // peaks at 0.6, lands at 0.7 and makes a smaller hop at 0.78.
        const std::vector<double> times{0, 0.5, 0.6, 0.7, 0.78, 0.86, 1};
        auto jump = [&](const char* key, const char* path, std::vector<double> values) {
          drift->add(key, draw::forever(frames(path, std::move(values), times, true, 2.4), false, 0));
        };
        jump("sea-y", "transform.translation.y", {0, 0, 9, 0, 4, 0, 0});
        // Additive offsets from the normal scale: 0.07 means 1.07. On landing, y shrinks by 0.1
        // while x widens by 0.08, which reads as a squash.
        jump("sea-sy", "transform.scale.y", {0, 0, 0.07, -0.1, 0.03, -0.05, 0});
        jump("sea-sx", "transform.scale.x", {0, 0, -0.04, 0.08, -0.02, 0.03, 0});
        break;
      }
      default:
        sway(*drift, "sea-y", "transform.translation.y", -0.7, 0.7, 1.8, 0);
        break;
    }
  }

  if (handled([](const Face& x) { return x.blink; })) {
    for (EyeLayers& eye : eyes) {
      eye.open->remove_animation("blink");
      eye.root->remove_animation("glance");
      if (!f.blink) continue;
      // Not additive, so it replaces the scale outright. It runs on open instead of root to leave
      // the mood's own eye scale intact, and the last two dips form a double blink.
      draw::Animation blink = frames("transform.scale.y", {1, 1, 0.1, 1, 1, 0.1, 1, 0.1, 1, 1},
                                     {0, 0.3, 0.315, 0.33, 0.78, 0.795, 0.81, 0.825, 0.84, 1}, false, 6.8);
      eye.open->add("blink", draw::forever(std::move(blink), false, 0));
      // Additive on top of the mood's shift: a busy eye at 0.9 reaches 2.3. The 11.3 period
      // differs from the blink's 6.8, so the two do not run in step.
      draw::Animation glance =
          frames("transform.translation.x", {0, 0, 1.4, 1.4, 0, 0}, {0, 0.55, 0.6, 0.72, 0.77, 1}, true, 11.3);
      eye.root->add("glance", draw::forever(std::move(glance), false, 0));
    }
  }

  // Tests just the left eye; the faces use spirals in both eyes or in neither.
  if (handled([](const Face& x) { return x.eyes[0] == EyeShape::Spiral; })) {
    for (EyeLayers& eye : eyes) eye.spiral->remove_animation("spin");
    body->remove_animation("dizzy");
    stars->remove_animation("orbit");
    if (f.eyes[0] == EyeShape::Spiral) {
      auto spin = [&](double to, double duration) {
        draw::Animation a = draw::tween("transform.rotation.z", 0, to, duration, 0);
        // A constant rate over exactly one full turn joins the end to the start without a visible
        // hitch.
        a.timing = draw::Timing::linear();
        return draw::forever(std::move(a), false, 0);
      };
      eyes[0].spiral->add("spin", spin(-turn, 1.1));
      eyes[1].spiral->add("spin", spin(turn, 1.1));
      sway(*body, "dizzy", "transform.rotation.z", -0.07, 0.07, 0.32, 0);
      stars->add("orbit", spin(-turn, 1.5));
    }
  }

  if (handled([](const Face& x) { return x.drop; })) {
    drop->remove_animation("drip");
    drop->remove_animation("drip-o");
    if (f.drop) {
      drop->add("drip",
                draw::forever(frames("transform.translation.y", {0, 0, -5}, {0, 0.35, 1}, true, 1.8), false, 0));
      // Shares the 1.8 duration with the fall so both stay in step. The drop is clear at both ends
      // of the cycle, which hides its return to the top.
      drop->add("drip-o", draw::forever(frames("opacity", {0, 1, 1, 0}, {0, 0.2, 0.75, 1}, false, 1.8), false, 0));
    }
  }

  if (handled([](const Face& x) { return x.badge; })) {
    badge->remove_animation("pulse");
    if (f.badge) sway(*badge, "pulse", "transform.scale", 0, 0.16, 0.7, 0);
  }

  if (!previous) sway(*glow, "breathe", "transform.scale.x", -0.04, 0.05, 1.2, 0);

  if (handled([](const Face& x) { return x.zzz; })) {
    if (f.zzz) {
      steady->emitter->cells = sprays.zzz;
      steady->model.birth_rate = 1;
      // The offset grows with the figure: at scale 0.5 the source sits 7 right and 13 up from the
      // centre. Without a placement the emitter keeps its earlier position.
      if (at) steady->emitter->position = {at->x + 14 * at->scale, at->y + 26 * at->scale};
    } else {
      steady->model.birth_rate = 0;
    }
  }
}

}  // namespace island::mascot
