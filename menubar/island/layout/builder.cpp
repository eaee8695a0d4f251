// menubar/island/layout/builder.cpp: the builder's operations, the outline
// and the deep copy of hover items.
#include "menubar/island/layout/builder.h"

#include <cmath>

#include "menubar/island/model/place.h"

namespace island::layout {

item::Hover::Hover(Item inner, std::size_t group_, bool show_)
    : item(std::make_unique<Item>(std::move(inner))), group(group_), show(show_) {}
item::Hover::Hover(const Hover& other)
    : item(std::make_unique<Item>(*other.item)), group(other.group), show(other.show) {}
item::Hover& item::Hover::operator=(const Hover& other) {
  if (this != &other) *this = Hover(other);
  return *this;
}
item::Hover::~Hover() = default;
bool item::Hover::operator==(const Hover& other) const {
  if (group != other.group || show != other.show) return false;
  if (!item || !other.item) return item == other.item;
  return *item == *other.item;
}

// std::fmin and std::fmax answer the other operand when one is NaN.
double smaller(double a, double b) { return std::fmin(a, b); }
double larger(double a, double b) { return std::fmax(a, b); }

void Builder::text(Rect rect, std::string_view text, Font font, Ink ink, Align align) {
  // What is left for a text can run out (a housing wider than the list, a
  // measurer answering NaN): the text then gets no room, never a negative one.
  rect.w = larger(rect.w, 0);
  items.push_back(Item{Item::Text{std::string(text), rect, align, font, ink}});
}

Rect Builder::button(std::string_view label, std::optional<std::string_view> key, bool primary, bool hot, double x,
                     double y, const Measure& measure) {
  const double lw = measure(label, Font::Body);
  const double kw = key ? measure(*key, Font::Caption) + 6 : 0;
  const Rect rect{x, y, lw + kw + 28, 28};
  std::optional<std::string> owned_key;
  if (key) owned_key = std::string(*key);
  items.push_back(Item{Item::Button{std::string(label), std::move(owned_key), rect, primary, hot}});
  return rect;
}

double Builder::header(const Place& place, std::string_view title, std::optional<std::string_view> subtitle,
                       const std::vector<std::pair<std::string_view, Hit>>& buttons,
                       std::optional<std::uint8_t> pose, const Measure& measure) {
  const double band = place.flat ? 40 : place.height;
  const double housing = place.flat ? 0 : place.width;
  const double mid = band / 2;

  double x = 26;
  if (pose) {
    // The doubles just below 12.25 and 25, as the mascot's own arithmetic gives them.
    perch = Perch{Rect{22.5, mid - 12.249999999999998, 24.999999999999996, 24.999999999999996}, *pose, false};
    x = 52;
  }
  const double space = (width - housing) / 2 - x - 10;
  const double tw = smaller(measure(title, Font::Heading), space);
  text(Rect{x, mid - 9, tw + 2, 18}, title, Font::Heading, Ink::Primary, Align::Left);

  if (subtitle) {
    const double sw = larger(space - tw - 7, 0);
    if (sw > 20) text(Rect{x + tw + 7, mid - 8, sw, 16}, *subtitle, Font::Body, Ink::Secondary, Align::Left);
  }

  // The last entry is the rightmost; at most two are placed.
  const double r = width - 8 - 18 + 4;
  const std::size_t n = buttons.size();
  for (std::size_t k = 0; k < 2 && k < n; ++k) {
    const auto& [name, hit] = buttons[n - 1 - k];
    const double shift = 30.0 * static_cast<double>(k);
    items.push_back(Item{Item::Symbol{name, Rect{r - 24 - shift, mid - 12, 24, 24}, Ink::Primary}});
    hits.push_back(HitRegion{Rect{r - 26 - shift, mid - 14, 28, 28}, hit});
  }
  return place.flat ? band : band + 6;
}

void Builder::whole(Hit hit) { hits.push_back(HitRegion{Rect{0, 0, width, height}, std::move(hit)}); }

std::array<PathOp, 10> outline(double w, double h, double r) {
  const double f = smaller(smaller(r, (w - 16) / 2), h / 2);
  const double g = f * 0.4477;
  using P = PathOp;
  return {
      P{P::MoveTo{0, 0}},
      P{P::LineTo{w, 0}},
      P{P::CurveTo{w - 4.4184, 0, w - 8, 3.5816, w - 8, 8}},
      P{P::LineTo{w - 8, h - f}},
      P{P::CurveTo{w - 8, h - g, w - 8 - g, h, w - 8 - f, h}},
      P{P::LineTo{f + 8, h}},
      P{P::CurveTo{g + 8, h, 8, h - g, 8, h - f}},
      P{P::LineTo{8, 8}},
      P{P::CurveTo{8, 3.5816, 4.4184, 0, 0, 0}},
      P{P::Close{}},
  };
}

}  // namespace island::layout
