/*
 * Turns the items of a layout into layers. content_layer passes each item to item_layer, which
 * strips hover wrappers, flips the rectangle into layer coordinates and picks a builder by item
 * kind; wrapped items are then collected in groups that encode row and visibility in their names.
 * After that, hover_groups and light_control only adjust the layers already built, finding them by
 * those names and by "sheen". Both read the presented value before they change the model, so a new
 * animation carries on from what is on screen.
 */
#include "menubar/island/draw/items.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/agents/catalogue.h"
#include "core/companion/brand.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"
#include "menubar/draw/glyph.h"
#include "menubar/island/draw/animator.h"

namespace island::draw {
namespace {

using layout::Item;

constexpr Colour kAmber{1.0, 159 / 255.0, 10 / 255.0, 1.0};
constexpr Colour kGreen{48 / 255.0, 209 / 255.0, 88 / 255.0, 1.0};

LayerRef plain(const Box& frame, std::string name = "") {
  LayerRef l = Layer::make(std::move(name));
  l->set_frame(frame);
  return l;
}

// The picture of an agent's tile `w` points wide: its brand tile, or the
// product mark in its brand colour for a kind without one.
ImageRef make_tile(const Kit& kit, proto::AgentKind kind, double w) {
  const agents::Entry entry = agents::entry(kind);
  const int pixels = static_cast<int>(std::lround(w * kit.scale));
  if (entry.brand) {
    // A brand for which no tile comes back falls through to the mascot below.
    if (std::optional<std::string> svg = brand::tile(*entry.brand, true)) return rasterise_svg(*svg, pixels);
  }
  return rasterise_svg(::draw::mascot_svg(agents::color_hex(entry.color), false), pixels);
}

// The container reaches 2 points past the tile on each side, which leaves room for the backing of
// a stacked tile. Layout y runs downward: with top 100, y 10 and height 20 the container starts at
// 68 and the tile's bottom edge lies at 70.
LayerRef agent_layer(Kit& kit, const Item::Agent& a, double left, double top) {
  const double w = a.rect.w, h = a.rect.h;
  LayerRef container = plain({left + a.rect.x - 2, top - a.rect.y - h - 2, w + 4, h + 4});
  const double r = std::round(w * 0.26);
  if (a.stacked) {
    LayerRef backing = plain({0.5, 0.5, w + 3, h + 3});
    backing->background = Colour::black(1);
    // The backing reaches 1.5 points past the tile on each side, so adding 1.5 to the radius keeps
    // the two corners concentric.
    backing->model.corner_radius = r + 1.5;
    backing->masks_to_bounds = true;
    container->add_sublayer(backing);
  }
  LayerRef tile = plain({2, 2, w, h});
  // Kind and width together identify the picture, so tiles of the same kind and size share one
  // image and it is drawn only when the cache has none.
  const std::string key = "logo-" + std::string(proto::enum_name(a.kind)) + "-" + shortest(w);
  ImageRef image = kit.cached(key);
  if (!image) {
    image = make_tile(kit, a.kind, w);
    kit.cache(key, image);
  }
  tile->contents = image;
  fit(*tile, kit.scale);
  tile->model.corner_radius = r;
  tile->masks_to_bounds = true;
  container->add_sublayer(tile);
  return container;
}

// The radius is pulled in by half the line width so that the stroke's outer edge just meets the
// square: a size of 18 with a 1.6 line gives 8.2. Because the path is one full turn, stroke_end is
// directly the fraction of the ring shown.
LayerRef ring_shape(double s, double line_width, const Colour& colour, double stroke_end, std::string name = "") {
  LayerRef ring = plain({0, 0, s, s}, std::move(name));
  Shape shape;
  // From the top, clockwise on screen, one full turn.
  shape.path.arc(s / 2, s / 2, s / 2 - line_width / 2, M_PI / 2, -3 * M_PI / 2, true);
  shape.stroke = colour;
  shape.cap = LineCap::Round;
  ring->shape = std::move(shape);
  ring->model.line_width = line_width;
  ring->model.stroke_end = stroke_end;
  return ring;
}

LayerRef ring_layer(const Item::Ring& ring, bool animate, const Box& frame) {
  LayerRef out = plain(frame);
  const double s = ring.rect.w;
  const double lw = s > 24 ? 2 : 1.6;
  // An alert outranks the other states: progress and spinning are ignored and the grey track is
  // left out.
  if (ring.alert) {
    LayerRef amber = ring_shape(s, lw, kAmber, 1);
    // Each way takes 0.85 s, so a full breath lasts 1.7 s.
    if (animate) amber->add("breathe", forever(tween("opacity", 1, 0.35, 0.85, 0), true, 0));
    out->add_sublayer(amber);
    return out;
  }
  out->add_sublayer(ring_shape(s, lw, Colour::white(0.14), 1));
  // Progress wins over spinning, and a progress of 0 still counts as known. Values outside 0 to 1
  // are limited to that range.
  if (ring.progress) {
    out->add_sublayer(ring_shape(s, lw, Colour::white(0.92), std::clamp<double>(*ring.progress, 0, 1), "progress"));
  } else if (ring.spinning) {
    LayerRef arc = ring_shape(s, lw, Colour::white(0.85), 0.3);
    if (animate) {
      // The negative angle turns clockwise on screen. One run is exactly a full turn, so the
      // repeat shows no jump.
      Animation spin = tween("transform.rotation.z", 0, -2 * M_PI, 1.05, 0);
      // Replaces the house curve that tween sets, which would make the arc rush and slow down on
      // each turn.
      spin.timing = Timing::linear();
      arc->add("spin", forever(spin, false, 0));
    }
    out->add_sublayer(arc);
  }
  return out;
}

LayerRef check_layer(const Box& frame, bool animate) {
  LayerRef out = plain(frame);
  // The tick is laid out on an 18-unit grid and scaled by k: in a frame 36 wide, k is 2 and the
  // first point is (10.4, 18.8). The line width below is not scaled.
  const double s = frame.width, k = s / 18;
  LayerRef disc = plain({0, 0, s, s});
  disc->background = {kGreen.r, kGreen.g, kGreen.b, 0.2};
  disc->model.corner_radius = s / 2;
  disc->masks_to_bounds = true;
  LayerRef mark = plain({0, 0, s, s});
  Shape shape;
  const layout::PathOp tick[] = {{layout::PathOp::MoveTo{5.2 * k, 9.4 * k}},
                                 {layout::PathOp::LineTo{7.9 * k, 12.1 * k}},
                                 {layout::PathOp::LineTo{12.9 * k, 6.4 * k}}};
  shape.path = path(tick, 0, s);
  shape.stroke = kGreen;
  shape.cap = LineCap::Round;
  shape.join = LineJoin::Round;
  mark->shape = std::move(shape);
  mark->model.line_width = 2;
  if (animate) {
    // The mark stays undrawn for the 0.14 s delay, since the from value shows meanwhile, and is
    // complete at 0.48 s.
    mark->add("draw", tween("strokeEnd", 0, 1, 0.34, 0.14));
    // The spring has no end value of its own and settles at the model value, so that must be the
    // resting scale.
    set_key(*disc, "transform.scale", 1);
    disc->add("pop", spring("transform.scale", Value(0.4), 520, 24));
  }
  out->add_sublayer(disc);
  out->add_sublayer(mark);
  return out;
}

LayerRef button_layer(Kit& kit, const Item::Button& b, const Box& frame) {
  LayerRef out = plain(frame);
  const double alpha = b.primary ? (b.hot ? 1.0 : 0.95) : (b.hot ? 0.3 : 0.13);
  out->background = Colour::white(alpha);
  out->model.corner_radius = frame.height / 2;
  sheen(*out, b.primary, frame.height / 2);
  const Colour text = b.primary ? Colour::black(0.9) : Colour::white(0.94);
  const double lw = kit.measure(b.label, layout::Font::Body);
  // The width of the key includes a 6 point gap before it, so label and key are centred as one. In
  // a frame 100 wide, a label of 40 and a key of 14 give kw 20 and x0 20; the key then starts at
  // 66.
  const double kw = b.key ? kit.measure(*b.key, layout::Font::Caption) + 6 : 0;
  const double x0 = (frame.width - lw - kw) / 2, y0 = (frame.height - 16) / 2;
  out->add_sublayer(text_layer(kit, {x0, y0, lw + 2, 16}, b.label, layout::Font::Body, text, layout::Align::Left, false));
  if (b.key) {
    const Colour grey{text.r, text.g, text.b, 0.45};
    out->add_sublayer(
        text_layer(kit, {x0 + lw + 6, y0 + 1, kw, 15}, *b.key, layout::Font::Caption, grey, layout::Align::Left, false));
  }
  return out;
}

LayerRef symbol_layer(Kit& kit, const Item::Symbol& s, const Box& frame) {
  LayerRef out = plain(frame);
  out->background = Colour::white(0.12);
  out->model.corner_radius = frame.width / 2;
  sheen(*out, false, frame.width / 2);
  const double d = std::round(frame.width / 2);
  LayerRef glyph = plain({(frame.width - d) / 2, (frame.height - d) / 2, d, d});
  glyph->contents = kit.symbol(s.name, proto::enum_name(s.ink), ink(s.ink), d);
  fit(*glyph, kit.scale);
  out->add_sublayer(glyph);
  return out;
}

// Twelve bars, each 3 by 2 points, centred vertically and a twelfth of the width apart: 5 points
// in a frame 60 wide. They get no animation here.
LayerRef bars_layer(const Box& frame) {
  LayerRef out = plain(frame, "bars");
  for (int i = 0; i < 12; ++i) {
    LayerRef bar = plain({frame.width / 12 * i, frame.height / 2 - 1, 3, 2});
    bar->background = Colour::white(0.88);
    bar->model.corner_radius = 1.5;
    bar->masks_to_bounds = true;
    out->add_sublayer(bar);
  }
  return out;
}

LayerRef dashed_layer(const Box& frame, bool animate) {
  LayerRef out = plain(frame);
  Shape shape;
  // The inset of 1 point keeps the outer half of the 1.5 point stroke, 0.75, inside the frame.
  shape.path.rounded_rect({1, 1, frame.width - 2, frame.height - 2}, 14);
  shape.fill = Colour::white(0.035);
  shape.stroke = Colour::white(0.3);
  shape.dash = {6, 5};
  out->shape = std::move(shape);
  out->model.line_width = 1.5;
  if (animate) {
    // The dash pattern repeats every 6 + 5 = 11 points, so a shift of 22 is two whole periods and
    // the loop is seamless. Changing the dash means changing this distance too.
    Animation march = tween("lineDashPhase", 0, -22, 1.1, 0);
    march.timing = Timing::linear();
    out->add("march", forever(march, false, 0));
  }
  return out;
}

// Unwraps hovers nested to any depth. Each wrapper must hold an item, as the pointer is followed
// unchecked, and the result refers into the argument, which has to outlive it.
const Item& innermost(const Item& item) {
  const Item* at = &item;
  while (const auto* h = at->get_if<Item::Hover>()) at = h->item.get();
  return *at;
}

// A valid row number: an optional "+", then digits only, not empty.
std::optional<std::size_t> row_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits too many for size_t fail here and answer none instead of wrapping round. "+7" and "007"
  // both give 7.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

LayerRef item_layer(Kit& kit, const Item& item, bool animate, double left, double top) {
  const Item& it = innermost(item);
  return std::visit(
      [&](const auto& v) -> LayerRef {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Item::Hover>) {
          return plain({});  // unreachable: unwrapped above
        } else {
          const Box frame = flip(v.rect, left, top);
          if constexpr (std::is_same_v<T, Item::Text>) {
            return text_layer(kit, frame, v.text, v.font, ink(v.ink), v.align, v.rect.h > 24);
          } else if constexpr (std::is_same_v<T, Item::Spot>) {
            LayerRef out = plain(frame);
            const Colour c{v.red / 255.0, v.green / 255.0, v.blue / 255.0, 1};
            if (v.hollow) {
              out->border = c;
              out->model.border_width = 1.5;
            } else {
              out->background = c;
            }
            out->model.corner_radius = frame.width / 2;
            out->masks_to_bounds = true;
            return out;
          } else if constexpr (std::is_same_v<T, Item::Agent>) {
            return agent_layer(kit, v, left, top);
          } else if constexpr (std::is_same_v<T, Item::Ring>) {
            return ring_layer(v, animate, frame);
          } else if constexpr (std::is_same_v<T, Item::Check>) {
            return check_layer(frame, animate);
          } else if constexpr (std::is_same_v<T, Item::Button>) {
            return button_layer(kit, v, frame);
          } else if constexpr (std::is_same_v<T, Item::Symbol>) {
            return symbol_layer(kit, v, frame);
          } else if constexpr (std::is_same_v<T, Item::Bars>) {
            return bars_layer(frame);
          } else if constexpr (std::is_same_v<T, Item::Count>) {
            LayerRef out =
                text_layer(kit, frame, v.text, layout::Font::Mono, Colour::white(0.86), layout::Align::Center, false);
            // text_layer is shared with other items, so the name is set afterwards to mark this
            // layer as the count.
            out->name = "count";
            return out;
          } else if constexpr (std::is_same_v<T, Item::Chip>) {
            LayerRef out = plain(frame);
            out->background = Colour::white(0.08);
            out->model.corner_radius = 6;
            out->masks_to_bounds = true;
            return out;
          } else {
            // Any kind not named above lands here, so a new item kind with a rect would be drawn
            // as a dashed box until it gets its own branch.
            return dashed_layer(frame, animate);
          }
        }
      },
      it.value);
}

// Adds the overlay that light_control later looks up by name, at opacity 0. The layer's bounds
// must be set first, because the overlay copies their size once. Callers add it before their label
// or glyph, so it comes earlier among the sublayers. With glow, the shadow is prepared as well,
// also unseen until lit.
void sheen(Layer& layer, bool glow, double radius) {
  LayerRef s = plain({0, 0, layer.model.bounds.width, layer.model.bounds.height}, "sheen");
  s->background = Colour::white(glow ? 1.0 : 0.14);
  s->model.corner_radius = radius;
  s->model.opacity = 0;
  layer.add_sublayer(s);
  if (glow) {
    layer.shadow = Shadow{Colour::white(1), std::nullopt};
    layer.model.shadow_opacity = 0;
    layer.model.shadow_radius = 9;
    layer.model.shadow_offset = {0, 0};
  }
}

void light_control(const Control& control, bool lit, bool pressed, bool animate) {
  Layer& l = *control.layer;
  // The three start values are read before anything is changed, so a control caught in mid-motion
  // continues from where it is. A layer not yet displayed starts from its rest values: scale 1, no
  // sheen, no glow.
  const double scale0 = presented(l, "transform.scale").value_or(1);
  LayerRef s = sublayer(l, "sheen");
  const double sheen0 = s ? presented(*s, "opacity").value_or(0) : 0;
  const double glow0 = presented(l, "shadowOpacity").value_or(0);
  // Pressed outranks lit, so a pressed control shrinks even under the pointer.
  const double scale = pressed ? 0.94 : lit ? 1.045 : 1.0;
  // A control lights up in one of two ways: those with glow through their shadow, the others
  // through the sheen.
  const double sheen_to = control.glow ? 0 : lit ? 1 : 0;
  const double glow = control.glow && lit ? 0.32 : 0;
  quietly([&] {
    // The model value has to be right even with animation, since the springs below carry only a
    // start and end at the model.
    set_key(l, "transform.scale", scale);
    if (s) s->model.opacity = sheen_to;
    l.model.shadow_opacity = glow;
    if (!animate) return;
    l.add("scale", pressed ? spring("transform.scale", Value(scale0), 600, 44)
                           : spring("transform.scale", Value(scale0), 520, 24));
    if (s && !control.glow) s->add("opacity", tween("opacity", sheen0, sheen_to, 0.12, 0));
    l.add("glow", tween("shadowOpacity", glow0, glow, 0.16, 0));
  });
}

// Works on the direct sublayers named "hover-<group>-<true or false>" by content_layer and leaves
// others alone. The last part says whether the group shows while its row is hovered or while it is
// not.
void hover_groups(Layer& root, bool hovering, std::size_t row, bool animate) {
  for (const LayerRef& x : root.sublayers()) {
    std::string_view name = x->name;
    if (!name.starts_with("hover-")) continue;
    const std::string_view rest = name.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    const std::string_view n = rest.substr(0, dash), s = rest.substr(dash + 1);
    bool mine = false;
    // Without hovering no group is the hovered one, so "true" groups hide and "false" groups show,
    // whatever the row argument holds.
    if (hovering) {
      const std::optional<std::size_t> number = row_number(n);
      mine = number && *number == row;
    }
    const bool want = s == "true";
    // With row 3 hovered, "hover-3-true" and "hover-5-false" go to 1, while "hover-3-false" and
    // "hover-5-true" go to 0.
    const double target = want == mine ? 1 : 0;
    // A group that was never displayed counts as already at its target, so it takes its state
    // without a fade.
    const double cur = presented(*x, "opacity").value_or(target);
    quietly([&] {
      x->model.opacity = target;
      if (animate && std::abs(cur - target) > 0.01) x->add("opacity", tween("opacity", cur, target, 0.14, 0));
    });
  }
}

Content content_layer(Kit& kit, const layout::Layout& layout, bool animate, double left, double top, double width) {
  Content out;
  out.layer = plain({0, 0, width, top}, "content");
  for (const Item& item : layout.items) {
    LayerRef layer = item_layer(kit, item, animate, left, top);
    const Item& inner = innermost(item);
    // Controls inside hover wrappers are listed too. Their rectangles stay in layout coordinates,
    // not flipped like the layer's frame.
    if (const auto* b = inner.get_if<Item::Button>()) out.controls.push_back({layer, b->rect, b->primary});
    else if (const auto* s = inner.get_if<Item::Symbol>()) out.controls.push_back({layer, s->rect, false});
    const auto* hover = item.get_if<Item::Hover>();
    if (!hover) {
      out.layer->add_sublayer(std::move(layer));
      continue;
    }
    // hover_groups parses this name, so the format must change in both places together.
    const std::string name = "hover-" + std::to_string(hover->group) + "-" + (hover->show ? "true" : "false");
    LayerRef group;
    for (const LayerRef& l : out.layer->sublayers())
      if (l->name == name) group = l;
    if (!group) {
      // The group covers the same area as the content layer and starts at its origin, so item
      // frames are valid in either without a shift. It takes its place in the order when its first
      // item comes; later items of the group join it there.
      group = plain({0, 0, width, top}, name);
      // The same state hover_groups sets when nothing is hovered, so fresh content is right before
      // the first call.
      group->model.opacity = hover->show ? 0 : 1;
      out.layer->add_sublayer(group);
    }
    group->add_sublayer(std::move(layer));
  }
  return out;
}

}  // namespace island::draw
