// menubar/island/draw/items.h: the layout's items as layers, and the
// island's pressable controls. `item_layer` turns one item into a ready layer
// (with its sublayers and, when motion is allowed, its loops and entrance);
// `content_layer` does it for a whole layout, putting the items of a hover
// row into their "hover-<row>-<true|false>" group layers. Controls light up
// under the pointer and sink while pressed (`light_control`), continuing
// from what is on screen.
//
// Layer names others look up: "sheen" (a control's highlight), "bars" (the
// voice bars), "count" (a Count's number), "progress" (a Ring's arc).
//
// Main thread only.
#pragma once

#include <vector>

#include "menubar/island/draw/kit.h"
#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/records.h"

namespace island::draw {

// One pressable element of the shown content, in layout order.
struct Control {
  LayerRef layer;
  layout::Rect rect;  // island coordinates, for the pointer's hit tests
  bool glow = false;  // a primary button glows instead of brightening
};

// The layer of `item`, its island rectangle turned into the frame (left + x,
// top − y − h, w, h). A Hover item gives its inner item's layer. `animate`
// false (reduced motion) adds no loop or entrance and shows end states.
LayerRef item_layer(Kit& kit, const layout::Item& item, bool animate, double left, double top);

// Adds the "sheen" sublayer (hidden until lit) over the whole layer; with
// `glow` the layer also gets a white shadow at opacity 0 to fade in.
void sheen(Layer& layer, bool glow, double radius);

// Shows the control lit (pointer over it), pressed, or at rest.
void light_control(const Control& control, bool lit, bool pressed, bool animate);

// Shows or hides the hover group layers among `root`'s direct sublayers for
// the pointer over row `row` (when `hovering`).
void hover_groups(Layer& root, bool hovering, std::size_t row, bool animate);

struct Content {
  LayerRef layer;  // (0, 0, canvas width, top), holding every item's layer
  std::vector<Control> controls;
};

// Every item of `layout` as layers in a content layer `width` × `top`, the
// island's left edge at `left`.
Content content_layer(Kit& kit, const layout::Layout& layout, bool animate, double left, double top, double width);

}  // namespace island::draw
