/*
 * Builds a layer tree for one still moment of the island. island() adds the parts from back to
 * front: backdrop, menu bar, housing, outline, content and last the figure, which seat() places
 * and add_figure() attaches. The canvas counts y upwards while the layout counts it downwards, so
 * layout positions are subtracted from the canvas height.
 */
#include "menubar/island/picture.h"

#include <algorithm>

#include "menubar/island/draw/animator.h"
#include "menubar/island/draw/items.h"

namespace island::picture {

draw::LayerRef box(draw::Box frame, draw::Colour colour, double radius) {
  draw::LayerRef l = draw::Layer::make();
  l->set_frame(frame);
  l->background = colour;
  l->model.corner_radius = radius;
  return l;
}

void seat(mascot::Mascot& m, double x, double y, double size, double media) {
  m.at = mascot::Mascot::At{x, y, size / 100};
  m.root->model.position = {x, y};
  draw::set_key(*m.root, "transform.scale.x", size / 100);
  draw::set_key(*m.root, "transform.scale.y", size / 100);
  m.root->model.opacity = 1;
  for (const draw::LayerRef& e : {m.burst, m.steady}) {
    e->emitter->position = {x, y};
    // The emitters shrink with the figure but within limits: size 34 gives 0.34 / 0.68 = 0.5, size
    // 68 or more gives 1, and anything below 30.6 stays at 0.45.
    e->emitter->scale = std::clamp(size / 100 / 0.68, 0.45, 1.0);
    e->emitter->begin_time = media - 6;
  }
}

void add_figure(draw::Layer& parent, mascot::Mascot& m) {
  parent.add_sublayer(m.root);
  parent.add_sublayer(m.burst);
  parent.add_sublayer(m.steady);
}

draw::LayerRef island(draw::Kit& kit, const layout::Layout& layout, const Place& place, const layout::Canvas& canvas,
                      double media) {
  const double w = canvas.width, h = canvas.height;
  draw::LayerRef root = box({0, 0, w, h}, {0.17, 0.19, 0.23, 1});
  // A flat place has no housing, so a bar of 0 leaves out both the menu bar and the black box.
  const double bar = place.flat ? 0 : place.height;
  if (bar > 0) {
    root->add_sublayer(box({0, h - bar, w, bar}, {0.32, 0.34, 0.38, 1}));
    root->add_sublayer(box({(w - place.width) / 2, h - bar, place.width, bar}, draw::Colour::black(1)));
  }
  draw::LayerRef shape = draw::Layer::make("island");
  shape->set_frame({0, 0, w, h});
  // The shape part is optional and must exist before its path and fill are set.
  shape->shape.emplace();
  const auto outline = layout::outline(layout.width, layout.height, layout.radius);
  shape->shape->path = draw::path({outline.begin(), outline.end()}, canvas.left, h);
  shape->shape->fill = draw::Colour::black(1);
  root->add_sublayer(shape);
  draw::Content content = draw::content_layer(kit, layout, false, canvas.left, h, w);
  root->add_sublayer(content.layer);
  if (layout.perch) {
    const layout::Rect& r = layout.perch->rect;
    mascot::Mascot m = mascot::Mascot::create(kit, 2);
    m.large = layout.perch->large;
    // From the top left corner of the perch to its centre, with y flipped: on a canvas 100 high, y
    // 10 and height 20 give 100 - 10 - 10 = 80.
    seat(m, canvas.left + r.x + r.w / 2, canvas.height - r.y - r.h / 2, r.w, media);
    m.wear(static_cast<mascot::Mood>(layout.perch->pose), false);
    add_figure(*root, m);
  }
  return root;
}

}  // namespace island::picture
