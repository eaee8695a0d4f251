// menubar/island/draw/kit.h: the island's drawing kit, shared by the item
// layers, the controller and the mascot: the display scale and a cache of
// rasterised images (tinted symbols, and the agents' tiles under keys that
// begin with "logo-"), the five fonts with text measurement and text layers,
// the five inks, the layout's paths as layer paths, and small layer helpers.
// The animations (house curve, springs, keyframes, repeats) are in
// animation.h; reading what is on screen and setting a key path in
// animator.h.
//
// Main thread only. The cache only grows; it lives as long as the kit.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "menubar/island/draw/layer.h"
#include "menubar/island/layout/records.h"

namespace island::draw {

class Kit {
 public:
  // `scale`: pixels a point on the island's screen.
  explicit Kit(double scale = 2.0) : scale(scale) {}

  double scale;
  // Stands in for Pango's widths when set (a fixed metric in tests).
  layout::Measure measurer;

  // The width of `text` on one line in `font`, rounded up to a whole point
  // (the layout's measure).
  double measure(std::string_view text, layout::Font font) const;

  // The symbol `name` tinted with `colour`, `size` points square at the
  // kit's scale, from the cache under "name-tag-size" (size in shortest
  // form: 14, 12.5). `tag` tells apart differently coloured uses of one
  // symbol. None for a name not drawn; nothing is cached then.
  ImageRef symbol(std::string_view name, std::string_view tag, const Colour& colour, double size);

  // The cache, by key.
  ImageRef cached(const std::string& key) const;
  void cache(const std::string& key, ImageRef image);
  std::size_t cache_size() const { return images_.size(); }

 private:
  std::map<std::string, ImageRef, std::less<>> images_;
};

// The shortest decimal form of `v`: 14 for 14.0, 12.5, 0.1.
std::string shortest(double v);

// The point size and Pango face of each font.
double font_size(layout::Font font);
const char* font_face(layout::Font font);
Colour ink(layout::Ink ink);
TextAlign alignment(layout::Align align);

// A text layer with the frame `rect` (layer coordinates), set in `font` and
// `colour`, aligned, cut at the end, wrapped only when asked.
LayerRef text_layer(const Kit& kit, const Box& rect, std::string text, layout::Font font, const Colour& colour,
                    layout::Align align, bool wrapped);

// A picture of `svg` drawn by librsvg into `pixels` square; none when the
// document does not parse or draw.
ImageRef rasterise_svg(std::string_view svg, int pixels);
// The picture with its alpha kept and `colour` wherever it is opaque (the
// colour drawn over it source-atop).
ImageRef tinted(const Image& image, const Colour& colour);

// The layout's path operations (top-left origin, y down) as a layer path:
// each point (x, y) becomes (dx + x, dy − y).
Path path(std::span<const layout::PathOp> ops, double dx, double dy);

// Contents drawn at `scale` pixels a point, kept to their aspect.
void fit(Layer& layer, double scale);
// The layer's name; none when it has none.
std::optional<std::string> layer_name(const Layer& layer);
// Readies the layer for "filters.blur.inputRadius" (radius 0); the painter
// always has the blur, so it answers true.
bool blurrable(Layer& layer);

// The island rectangle (x, y, w, h) in a layer whose top edge is at `top`,
// `left` from its left edge: (left + x, top − y − h, w, h).
Box flip(const layout::Rect& r, double left, double top);

}  // namespace island::draw
