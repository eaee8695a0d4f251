// menubar/island/layout/layout.h: the island's layout, a pure function of the
// model's view, the place it hangs from and a text measurer. Every view has
// one fixed recipe: the compact ones (bare housing, dots, banners) in
// compact.cpp, the cards in cards.cpp, the session lists in lists.cpp. Texts
// of its own are looked up in the menu-bar message table for the current
// language before they are measured.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "menubar/island/layout/builder.h"
#include "menubar/island/layout/records.h"

namespace island::model {
struct View;
}

namespace island::layout {

// None for Hidden, and for Rest and Dots on a flat place (the controller then
// hides the island); a Layout for everything else. Every layout ends with
// the hit over the whole island.
std::optional<Layout> layout(const model::View& view, const Place& place, const Measure& measure);

// The lowest width of a banner: 220 on a flat place, else the housing's
// width + 92 and at least 220.
double banner_floor(const Place& place);

// The fixed canvas the island is drawn on, so that it can grow and animate
// without moving its window: 584 wide, the larger of the island's height + 44
// and 440 tall, the island's left edge at (584 - width) / 2.
struct Canvas {
  double width = 584, height = 440, left = 0;
  bool operator==(const Canvas&) const = default;
};
Canvas canvas_for(const Layout& layout);

// The layout as JSON: size, radius, lifted, the items (each with its
// variant's name in "kind"), the hit regions, the hover rows and the perch
// (null when none) and the canvas. Rects are [x, y, w, h].
nlohmann::ordered_json to_json(const Layout& layout);

}  // namespace island::layout
