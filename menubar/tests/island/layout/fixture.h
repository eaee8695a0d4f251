// menubar/tests/island/layout/fixture.h: what the layout tests lay out on: a
// fixed text metric (every scalar value the same width per font), the two
// places of the test screens, and small makers for views and for finding
// items in a layout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "menubar/island/layout/layout.h"
#include "menubar/island/model/place.h"
#include "menubar/island/model/view.h"

namespace island_layout_test {

using namespace island::layout;
using island::Place;
using island::model::View;
using proto::AgentKind;
using proto::SessionId;

// Title 8, Heading 7, Body 6, Mono 7, Caption 5 points a character.
inline double fixed(std::string_view text, Font font) {
  static constexpr double per[] = {8, 7, 6, 7, 5};
  return per[static_cast<int>(font)] * static_cast<double>(utf8::count(text));
}
inline const Measure kFixed = fixed;

// 1512 x 982 at (0, 0), top inset 32, auxiliary areas 660 and 660: a
// housing 192 x 32.
inline island::Screen housing_screen() {
  return island::Screen{{0, 0, 1512, 982}, {0, 0, 1512, 958}, 32, 660, 660, 2};
}
inline Place housing_place() { return island::place_on(housing_screen()); }
// The same screen without an inset: below a 24 pt menu bar.
inline Place flat_place() {
  island::Screen flat = housing_screen();
  flat.top_inset = 0;
  return island::place_on(flat);
}

inline SessionId sid(std::uint8_t n) {
  SessionId id;
  id.bytes[15] = n;
  return id;
}

inline Layout lay(const View& view, const Place& place, const Measure& measure = kFixed) {
  auto got = layout(view, place, measure);
  if (!got) throw std::runtime_error("no layout for this view");
  return *got;
}

// The items of one variant, in drawing order (Hover items not opened).
template <class T>
std::vector<T> all(const Layout& l) {
  std::vector<T> out;
  for (const Item& item : l.items)
    if (const T* t = item.get_if<T>()) out.push_back(*t);
  return out;
}

// The Text item showing exactly `text`, looking inside Hover items too.
inline std::optional<Item::Text> text_of(const Layout& l, std::string_view text) {
  for (const Item& item : l.items) {
    const Item* inner = &item;
    if (const auto* h = item.get_if<Item::Hover>()) inner = h->item.get();
    if (const auto* t = inner->get_if<Item::Text>(); t && t->text == text) return *t;
  }
  return std::nullopt;
}

inline std::optional<Item::Button> button_of(const Layout& l, std::string_view label) {
  for (const auto& b : all<Item::Button>(l))
    if (b.label == label) return b;
  return std::nullopt;
}


}  // namespace island_layout_test
