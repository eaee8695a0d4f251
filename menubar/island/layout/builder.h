// menubar/island/layout/builder.h: the layout under construction and the
// island's outline. The builder's operations only append; they read only
// `width` of what the caller set first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menubar/island/layout/records.h"

namespace island {
struct Place;
}

namespace island::layout {

// The smaller (larger) of two widths, a NaN in either operand ignored; both
// NaN gives NaN. A measurer may answer NaN, and a NaN must not eat a width.
double smaller(double a, double b);
double larger(double a, double b);

// A Layout that grows: the caller sets width, height, radius and lifted,
// then appends. Starts with empty lists and no perch.
struct Builder : Layout {
  // Appends a Text item with a copy of text; nothing is measured. A width
  // below 0 (or NaN) is taken as 0.
  void text(Rect rect, std::string_view text, Font font, Ink ink, Align align);
  // Appends a Button at (x, y), lw + kw + 28 wide and 28 high, where lw is
  // the label's Body width and kw the key's Caption width + 6 (0 without a
  // key); returns its rect for the caller's hit region.
  Rect button(std::string_view label, std::optional<std::string_view> key, bool primary, bool hot, double x, double y,
              const Measure& measure);
  // The header band beside the camera housing: the mascot at the far left
  // when a pose is given, the title (and subtitle when room is left), and the
  // last two of `buttons` as symbols at the right. Returns the band's height
  // (40 on a flat place, the housing's height + 6 otherwise).
  // Requires: the buttons' symbol names are fixed texts (string literals):
  // the Symbol items keep them without a copy.
  double header(const Place& place, std::string_view title, std::optional<std::string_view> subtitle,
                const std::vector<std::pair<std::string_view, Hit>>& buttons, std::optional<std::uint8_t> pose,
                const Measure& measure);
  // The hit over the whole island, always the last one.
  void whole(Hit hit);

  Layout take() && { return std::move(static_cast<Layout&>(*this)); }
};

// The island's shape for (w, h, r): a straight top edge over the full width,
// concave 8 pt flares at the top corners, the body inset 8 on each side and
// its lower corners rounded with min(r, (w - 16) / 2, h / 2).
std::array<PathOp, 10> outline(double w, double h, double r);

}  // namespace island::layout
