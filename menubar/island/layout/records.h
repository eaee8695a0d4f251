// menubar/island/layout/records.h: the laid-out island. A Layout is a flat
// list of positioned drawing items, the pointer's hit regions, the hover rows,
// the mascot's perch and the island's size and lower corner radius. Plain
// values: every text and every boxed item is owned, so copying a Layout (or
// an Item) copies everything in it; symbol names are fixed texts and shared.
//
// Units are points; coordinates are relative to the island's top-left corner,
// x to the right and y downward. The drawing flips y when it makes layers.
// Nothing here needs a windowing system: text widths come in through a
// Measure supplied by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/proto/record.h"
#include "core/proto/session_parts.h"
#include "menubar/island/model/records.h"

namespace island::layout {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  // Edges included.
  bool contains(double px, double py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
  bool operator==(const Rect&) const = default;
};

// The names are also the debug and JSON texts; the colours belong to the
// drawing kit.
VORO_ENUM(Ink, Primary, Secondary, Faint, Amber, Green);
// Title 14 pt semibold, Heading 13 pt semibold, Body 12 pt, Mono 12 pt
// monospaced, Caption 11 pt.
VORO_ENUM(Font, Title, Heading, Body, Mono, Caption);
VORO_ENUM(Align, Left, Center, Right);

// The width a text takes on one line in a font, rounded up to a whole point.
// Any deterministic function of this shape will do (tests use a fixed metric).
using Measure = std::function<double(std::string_view text, Font font)>;

struct Item;

// The variants of Item, declared outside it so that each is complete (with
// its defaults) before the variant over them is.
namespace item {

// Cut at the end with an ellipsis when wider than rect; wraps onto further
// lines only when rect is more than 24 high.
struct Text {
  std::string text;
  Rect rect;
  Align align = Align::Left;
  Font font = Font::Body;
  Ink ink = Ink::Primary;
  bool operator==(const Text&) const = default;
};
// A round dot in the sRGB colour; hollow draws only a 1.5 pt ring.
struct Spot {
  Rect rect;
  std::uint8_t red = 0, green = 0, blue = 0;
  bool hollow = false;
  bool operator==(const Spot&) const = default;
};
// The agent's brand tile; stacked adds a black backing where tiles overlap.
struct Agent {
  Rect rect;
  proto::AgentKind kind = proto::AgentKind::Custom;
  bool stacked = false;
  bool operator==(const Agent&) const = default;
};
// A ring around a tile: alert (amber, pulsing) wins over progress (an arc of
// that fraction), which wins over spinning; else only the faint track.
struct Ring {
  std::optional<float> progress;
  Rect rect;
  bool spinning = false;
  bool alert = false;
  bool operator==(const Ring&) const = default;
};
struct Check {
  Rect rect;
  bool operator==(const Check&) const = default;
};
// A pill: label in Body, key hint in Caption 6 pt to its right.
struct Button {
  std::string label;
  std::optional<std::string> key;
  Rect rect;
  bool primary = false;
  bool hot = false;
  bool operator==(const Button&) const = default;
};
struct Symbol {
  std::string_view name;  // a fixed text, never freed
  Rect rect;
  Ink ink = Ink::Primary;
  bool operator==(const Symbol&) const = default;
};
struct Bars {
  Rect rect;
  bool operator==(const Bars&) const = default;
};
struct Count {
  std::string text;
  Rect rect;
  bool operator==(const Count&) const = default;
};
struct Chip {
  Rect rect;
  bool operator==(const Chip&) const = default;
};
struct Dashed {
  Rect rect;
  bool operator==(const Dashed&) const = default;
};
// An item tied to hover row `group`: with show it is visible only while the
// pointer is over that row, without it only while the pointer is not. Copying
// copies the boxed item.
struct Hover {
  Hover(Item inner, std::size_t group, bool show);
  Hover(const Hover& other);
  Hover(Hover&&) noexcept = default;
  Hover& operator=(const Hover& other);
  Hover& operator=(Hover&&) noexcept = default;
  ~Hover();
  bool operator==(const Hover& other) const;

  std::unique_ptr<Item> item;  // never null
  std::size_t group = 0;
  bool show = true;
};

}  // namespace item

// One drawable element; the variant index is the order below.
struct Item {
  using Text = item::Text;
  using Spot = item::Spot;
  using Agent = item::Agent;
  using Ring = item::Ring;
  using Check = item::Check;
  using Button = item::Button;
  using Symbol = item::Symbol;
  using Bars = item::Bars;
  using Count = item::Count;
  using Chip = item::Chip;
  using Dashed = item::Dashed;
  using Hover = item::Hover;

  std::variant<Text, Spot, Agent, Ring, Check, Button, Symbol, Bars, Count, Chip, Dashed, Hover> value;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const Item&) const = default;
};

using Hit = model::Hit;

struct HitRegion {
  Rect rect;
  Hit hit;
  bool operator==(const HitRegion&) const = default;
};

// Where the mascot sits; pose (0 to 5) goes to the mascot unchanged, large
// only for the big mascot of the empty session list.
struct Perch {
  Rect rect;
  std::uint8_t pose = 0;
  bool large = false;
  bool operator==(const Perch&) const = default;
};

struct PathOp {
  struct MoveTo {
    double x = 0, y = 0;
    bool operator==(const MoveTo&) const = default;
  };
  struct LineTo {
    double x = 0, y = 0;
    bool operator==(const LineTo&) const = default;
  };
  // A cubic Bézier segment: two control points, then the end point.
  struct CurveTo {
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0, x = 0, y = 0;
    bool operator==(const CurveTo&) const = default;
  };
  struct Close {
    bool operator==(const Close&) const = default;
  };
  std::variant<MoveTo, LineTo, CurveTo, Close> value;
  bool operator==(const PathOp&) const = default;
};

struct Layout {
  std::vector<Item> items;       // drawing order, later above earlier
  std::vector<HitRegion> hits;   // creation order; the whole-island hit last
  std::vector<Rect> rows;        // hover row i is Hover group i
  std::optional<Perch> perch;    // none when the view shows no mascot
  double width = 0, height = 0;
  double radius = 0;             // the lower corners' radius, for outline()
  bool lifted = false;           // false only while the island stays in the housing's band
  bool operator==(const Layout&) const = default;
};

}  // namespace island::layout
