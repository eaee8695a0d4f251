// Presenting a view: nothing to do (the same view at the same place), an
// update in place (same subject), a new entrance, or an exit back into the
// housing.
#include <algorithm>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "menubar/island/controller/events.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/controller/record.h"
#include "menubar/island/draw/animation.h"
#include "menubar/island/layout/builder.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/mascot/perch.h"
#include "menubar/island/model/view_json.h"

namespace island {

namespace {

using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// The island's resting shape inside the housing (a small pill on a screen
// without one), centred on the canvas.
draw::Path closed_shape(const Place& place, const draw::Size& canvas) {
  // The flat pill is 120 by 4 points and starts at x = 232 on the 584-point canvas. Passing the
  // canvas height as the top hangs either shape from the canvas's upper edge, as layers count y
  // upwards.
  const double w = place.flat ? 120 : place.width;
  const double h = place.flat ? 4 : place.height;
  const double r = place.flat ? 2 : 10;
  return draw::path(layout::outline(w, h, r), (canvas.width - w) / 2, canvas.height);
}

// Unwraps one Hover level, so that present finds the button or symbol inside. The reference points
// into the item passed in, or what it holds, and must not outlive it.
const layout::Item& looked_at(const layout::Item& item) {
  if (const auto* hover = item.get_if<layout::Item::Hover>()) return *hover->item;
  return item;
}

// A null view counts as no attention, so callers may pass the old view unchecked.
bool attention_dots(const model::View* view) {
  const auto* dots = view ? view->get_if<model::View::Dots>() : nullptr;
  return dots && dots->attention;
}

// The mascot's reaction to the new view: 0 cheer, 1 bob, 2 love, 3 nod.
std::optional<std::uint8_t> reaction(const model::View& view, const model::View* old) {
  // Attention bobs once: attention dots that follow other attention dots, or a card, give no
  // second reaction.
  if (attention_dots(&view)) {
    if (old && (old->is<model::View::Card>() || attention_dots(old))) return std::nullopt;
    return 1;
  }
  // A card that opens from nothing or from a calm view bobs; one that opens from attention dots
  // does not, as those already did. Between two cards, only an outcome that the earlier one lacked
  // counts: 2 when done, otherwise 3.
  if (const auto* card = view.get_if<model::View::Card>()) {
    const auto* before = old ? old->get_if<model::View::Card>() : nullptr;
    if (!old) return 1;
    if (!before) return attention_dots(old) ? std::nullopt : std::optional<std::uint8_t>(1);
    if (before->outcome) return std::nullopt;
    if (card->outcome) return card->done ? 2 : 3;
    return std::nullopt;
  }
  if (view.is<model::View::Arrived>()) {
    if (old && old->is<model::View::Arrived>()) return std::nullopt;
    return 0;
  }
  return std::nullopt;
}


}  // namespace

void Island::present(const model::View& view, const std::optional<Place>& place, bool reduce_motion,
                     bool increase_contrast) {
  animator.set_reduce_motion(reduce_motion);
  const bool motion = !reduce_motion;
  std::optional<layout::Layout> laid;
  if (place) {
    laid = layout::layout(view, *place,
                          [this](std::string_view text, layout::Font font) { return kit.measure(text, font); });
  }
  // No place, or a view that yields no layout, means there is nothing to draw, so both take the
  // exit path.
  if (!laid) {
    exit(reduce_motion);
    return;
  }
  // During an exit `shown` still holds the old view, so the `hide_at` test is what lets the same
  // view come back instead of being skipped.
  if (shown && shown->view == view && same_place(shown->place, *place) && !hide_at) return;

  // Taken before any layer is touched; the record at the end lists the differences from this
  // snapshot.
  const auto before = layer_states(*root);
  const Instant at = now();
  // Read before the reset below, which cancels the pending end of the exit. An island caught while
  // leaving then enters afresh.
  const bool hiding = hide_at.has_value();
  hide_at.reset();

  const double W = laid->width, H = laid->height, R = laid->radius;
  // A 300-point island gets the minimum canvas of 440; one of 420 points gets 464.
  const double C = std::max(H + 44, 440.0);
  const double left = (CANVAS_WIDTH - W) / 2;
  // With no usable earlier state the comparisons below are skipped and keep their defaults, so an
  // entrance counts as a new subject that grows.
  const bool fresh = hiding || !surface->visible() || !shown || !same_place(shown->place, *place);
  bool same_subject = false, same_size = false, grows = true, next_card = false;
  if (!fresh) {
    same_subject = island::same_subject(shown->view, view);
    same_size = W == shown->layout.width && H == shown->layout.height && R == shown->layout.radius;
    // Compares areas, not sides: going from 300 by 100 to 400 by 60 shrinks (30000 to 24000)
    // although the island gets wider. Equal areas count as growing.
    grows = W * H >= shown->layout.width * shown->layout.height;
    const auto* old_card = shown->view.get_if<model::View::Card>();
    const auto* new_card = view.get_if<model::View::Card>();
    next_card = old_card && new_card && old_card->id != new_card->id;
  }
  // Points into `shown`, so it is valid only until `shown` is replaced near the end. A fresh
  // entrance passes null, and `reaction` then treats the view as the first one.
  const model::View* old_view = fresh ? nullptr : &shown->view;

  // B. Canvas: the window hangs from the top edge, centred on the housing.
  if (fresh || canvas != draw::Size{CANVAS_WIDTH, C}) {
    // Screen y runs upwards from the bottom, so the window's origin is its top less its height.
    surface->set_frame({place->center_x - CANVAS_WIDTH / 2, place->top - C, CANVAS_WIDTH, C});
    draw::Transaction transaction;
    root->set_frame({0, 0, CANVAS_WIDTH, C});
    // Anchor y 1 is the top edge and the position is the canvas's top centre, so scaling the body
    // spreads it down and sideways while the top stays put.
    scene.body->model.anchor = {0.5, 1};
    scene.body->model.bounds = {0, 0, CANVAS_WIDTH, C};
    scene.body->model.position = {CANVAS_WIDTH / 2, C};
    for (const draw::LayerRef& layer : {scene.shadow, scene.fill, scene.holder, scene.mask})
      layer->set_frame({0, 0, CANVAS_WIDTH, C});
    canvas = {CANVAS_WIDTH, C};
  }

  // C. Outline and shadow.
  const draw::Path path = draw::path(layout::outline(W, H, R), left, C);
  // A running spring is picked up where it is on screen, so an interrupted change does not jump.
  // This must be read before the model path is replaced below; `closed_shape` also needs the
  // canvas size set above.
  std::optional<draw::Path> start = fresh ? std::optional<draw::Path>(closed_shape(*place, canvas))
                                          : draw::presented_path(*scene.fill, "path");
  const double shadow_now = draw::presented(*scene.shadow, "shadowOpacity").value_or(0);
  {
    draw::Transaction transaction;
    // An earlier exit may have left the root's model opacity at 0.
    root->model.opacity = 1;
    // Fill, mask and shadow take the same path, and below the same spring, so that the clipping
    // and the shadow stay on the visible edge.
    scene.fill->shape->path = path;
    scene.mask->shape->path = path;
    scene.shadow->shadow->path = path;
    const double shadow_target = laid->lifted ? 0.55 : 0;
    scene.shadow->model.shadow_opacity = shadow_target;
    scene.fill->shape->stroke = increase_contrast ? draw::Colour::white(0.22) : draw::Colour{};
    // The springs carry only a start and run towards the model path, which is why it is set first.
    // An unchanged size needs no new spring.
    if (motion && !same_size && start) {
      // Growing is underdamped, 27 / (2 · √330) ≈ 0.74, so it overshoots a little. Shrinking is
      // practically critical, 41 / (2 · √420) ≈ 1.0, and closes without a bounce.
      const double stiffness = grows ? 330 : 420, damping = grows ? 27 : 41;
      scene.fill->add("path", draw::spring("path", *start, stiffness, damping));
      scene.mask->add("path", draw::spring("path", *start, stiffness, damping));
      scene.shadow->add("shadowPath", draw::spring("shadowPath", *start, stiffness, damping));
    }
    // Starts from the opacity on screen, so a lift that reverses midway continues from there;
    // differences up to 0.01 are not animated.
    if (std::abs(shadow_target - shadow_now) > 0.01) {
      scene.shadow->add("lift", draw::tween("shadowOpacity", shadow_now, shadow_target,
                                            shadow_target > shadow_now ? 0.35 : 0.18, 0));
    }
    // With reduced motion the outline does not spring, so the entrance is a fade of the whole
    // tree.
    if (reduce_motion && fresh) root->add("in", draw::tween("opacity", 0, 1, 0.15, 0));
  }
  outline = path;

  // D. The content layer, its item layers and the hover groups.
  draw::LayerRef fresh_content = draw::Layer::make("content");
  fresh_content->set_frame({0, 0, CANVAS_WIDTH, C});
  std::vector<draw::Control> fresh_controls;
  std::map<std::string, draw::LayerRef> groups;
  for (const layout::Item& item : laid->items) {
    draw::LayerRef layer = draw::item_layer(kit, item, motion, left, C);
    // Controls are collected from the inner item, so buttons and symbols inside hover groups can
    // be hit as well.
    const layout::Item& inner = looked_at(item);
    if (const auto* button = inner.get_if<layout::Item::Button>())
      fresh_controls.push_back({layer, button->rect, button->primary});
    else if (const auto* symbol = inner.get_if<layout::Item::Symbol>())
      fresh_controls.push_back({layer, symbol->rect, false});
    if (const auto* hover = item.get_if<layout::Item::Hover>()) {
      // Items of one group that show on hover and those that hide on it get separate layers, such
      // as "hover-2-true" and "hover-2-false", so each set can fade as one.
      const std::string name =
          "hover-" + std::to_string(hover->group) + "-" + (hover->show ? "true" : "false");
      draw::LayerRef& group = groups[name];
      // The map yields an empty reference for a new name. The group is inserted at its first
      // item's place in the stack, and later items of that group join it there.
      if (!group) {
        group = draw::Layer::make(name);
        group->set_frame({0, 0, CANVAS_WIDTH, C});
        group->model.opacity = hover->show ? 0 : 1;
        fresh_content->add_sublayer(group);
      }
      group->add_sublayer(layer);
    } else {
      fresh_content->add_sublayer(layer);
    }
  }
  // The lit row survives only an update of the same subject that still has that row: with `lit` at
  // 2 and two rows left, it is dropped.
  const bool keep_hover = same_subject && lit && *lit < laid->rows.size();
  draw::hover_groups(*fresh_content, keep_hover, lit.value_or(0), false);

  // E. Swap the content.
  {
    draw::Transaction transaction;
    if (draw::LayerRef old = std::exchange(content, nullptr)) {
      // An update in place swaps at once, since a cross-fade would make unchanged items flicker.
      if (reduce_motion || same_subject) {
        old->remove_from_parent();
      } else {
        // Model opacity 0 keeps the old content unseen between the end of its 0.12 s fade and its
        // removal, due 180 ms after the start.
        old->model.opacity = 0;
        old->add("out", draw::tween("opacity", 1, 0, 0.12, 0));
        if (blur && draw::blurrable(*old)) old->add("blur", draw::tween("filters.blur.inputRadius", 0, 6, 0.14, 0));
        leaving.emplace_back(old, at + milliseconds(180));
      }
    }
    scene.holder->add_sublayer(fresh_content);
    if (motion && !same_subject) {
      // Another card slides in as one piece from 26 points to the right, without the staggered
      // drop that other new subjects get.
      if (next_card) {
        fresh_content->add("next", draw::tween("transform.translation.x", 26, 0, 0.34, 0.04));
        fresh_content->add("in", draw::tween("opacity", 0, 1, 0.24, 0.04));
      } else {
        // When the island shrinks, the new items wait longer, which gives the old content time to
        // fade.
        const double base = grows ? 0.05 : 0.11;
        const auto& subs = fresh_content->sublayers();
        for (std::size_t j = 0; j < subs.size(); ++j) {
          const draw::Box frame = subs[j]->frame();
          double f = frame.height >= H - 1 ? 0.5 : (H - frame.y - frame.height) / 320;
          f = std::clamp(f, 0.0, 1.0);
          // With f = 0.5 and j = 4 in a growing island the delay is 0.05 + 0.055 + 0.008 = 0.113
          // s. The clamp and the cap limit the stagger to 0.13 s beyond `base`, however many items
          // there are.
          const double delay = base + 0.11 * f + std::min(0.002 * static_cast<double>(j), 0.02);
          // A delayed tween holds its first value until it begins, so a waiting item stays
          // invisible rather than flashing at full opacity.
          subs[j]->add("in", draw::tween("opacity", 0, 1, 0.3, delay));
          subs[j]->add("drop", draw::tween("transform.translation.y", 7, 0, 0.42, delay));
        }
        if (blur && draw::blurrable(*fresh_content)) {
          fresh_content->add("blur", draw::tween("filters.blur.inputRadius", 9, 0, 0.34, base));
          // The blur ends at most 0.45 s in (0.11 + 0.34), so the timer fires after it is over.
          unblur_at = at + milliseconds(600);
        }
      }
    }
    if (motion && !fresh) {
      const auto* was = shown->view.get_if<model::View::Dots>();
      const auto* now_dots = view.get_if<model::View::Dots>();
      // Only a changed total between two calm dot views rolls the count. A higher total comes down
      // from 9 points above, a lower one up from 9 below.
      if (was && now_dots && !was->attention && !now_dots->attention && was->total != now_dots->total) {
        if (draw::LayerRef count = draw::sublayer(*fresh_content, "count")) {
          const double from = now_dots->total > was->total ? 9 : -9;
          count->add("roll", draw::spring("transform.translation.y", from, 520, 24));
          count->add("in", draw::tween("opacity", 0, 1, 0.2, 0));
        }
      }
    }
    if (reduce_motion && !same_subject) fresh_content->add("in", draw::tween("opacity", 0, 1, 0.15, 0));
    content = fresh_content;
  }

  // F. Afterwards.
  perch(laid->perch ? std::optional<layout::Perch>(mascot::on_canvas(*laid->perch, left, C)) : std::nullopt, motion);
  if (std::optional<std::uint8_t> action = reaction(view, old_view)) act(*action, motion);
  controls = std::move(fresh_controls);
  // `hot` refers to a control by index and would name the wrong one now that the list is replaced.
  hot.reset();
  pressed.reset();
  if (!same_subject) light(false, 0, laid->rows, false, left);
  // Only the resting and dots views may stay swollen; any other view relaxes the island.
  if (!view.is<model::View::Rest>() && !view.is<model::View::Dots>()) swell(false, motion);
  // Comes after `fresh` was worked out, which depends on whether the window was visible before.
  if (!surface->visible()) surface->show();
  const std::string label = describe(view);
  surface->set_label(label);
  const bool announced_kind = view.is<model::View::Card>() || view.is<model::View::Access>() ||
                              view.is<model::View::Look>();
  // Speaks only when the kind of view changes: a card that follows a card updates the label
  // silently.
  if (announced_kind && (!shown || shown->view.index() != view.index())) surface->announce(label);
  const Frame frame{place->center_x - CANVAS_WIDTH / 2, place->top - C, CANVAS_WIDTH, C};
  // The panel is in screen points, the area in window points measured from the top left.
  ZONE.panel = {frame.x, frame.y, frame.w, frame.h};
  ZONE.area = {left, 0, W, H};
  const char* outcome = fresh ? "entrance" : same_subject ? "update" : "change";
  // Replaced only now, because `old_view`, the dots comparison and the announcement above read the
  // previous value.
  shown = Shown{*laid, view, *place, left};

  json record;
  record["present"] = outcome;
  record["view"] = model::to_json(view);
  record["place"] = island::to_json(*place);
  record["layout"] = layout::to_json(*laid);
  record["label"] = label;
  record["layers"] = changed_layers(before, layer_states(*root));
  display();
  // The record is a local object, so the surface may use the pointer only during this call.
  surface->changed(*root, outline, &record);
}

void Island::exit(bool reduce_motion) {
  // A repeated call during an exit returns here, so it neither restarts the animation nor
  // postpones `hide_at`.
  if (!shown || hide_at) return;
  const auto before = layer_states(*root);
  {
    draw::Transaction transaction;
    if (reduce_motion) {
      root->add("out", draw::tween("opacity", 1, 0, 0.15, 0));
      root->model.opacity = 0;
    } else {
      const draw::Path closed = closed_shape(shown->place, canvas);
      // Read before the model path becomes the closed shape, so that the springs below start from
      // what is visible.
      const std::optional<draw::Path> on_screen = draw::presented_path(*scene.fill, "path");
      scene.fill->shape->path = closed;
      scene.mask->shape->path = closed;
      scene.shadow->shadow->path = closed;
      if (on_screen) {
        scene.fill->add("path", draw::spring("path", *on_screen, 420, 41));
        scene.mask->add("path", draw::spring("path", *on_screen, 420, 41));
        scene.shadow->add("shadowPath", draw::spring("shadowPath", *on_screen, 420, 41));
      }
      scene.shadow->model.shadow_opacity = 0;
      if (content) {
        content->model.opacity = 0;
        content->add("out", draw::tween("opacity", 1, 0, 0.12, 0));
      }
      // Without a housing to cover it, the closed pill would remain in sight, so the whole tree
      // fades as well.
      if (shown->place.flat) {
        root->add("out", draw::tween("opacity", 1, 0, 0.3, 0.08));
        root->model.opacity = 0;
      }
      outline = closed;
    }
  }
  perch(std::nullopt, !reduce_motion);
  // Clears the area at once, although the window stays up until the exit ends.
  ZONE = {};
  // `shown` stays set until then. With reduced motion, 200 ms outlasts the 0.15 s fade.
  hide_at = now() + milliseconds(reduce_motion ? 200 : 350);
  json record;
  record["present"] = "exit";
  record["view"] = nullptr;
  record["layers"] = changed_layers(before, layer_states(*root));
  display();
  surface->changed(*root, outline, &record);
}

}  // namespace island
