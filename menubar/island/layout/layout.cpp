// menubar/island/layout/layout.cpp: which recipe lays out which view.
#include "menubar/island/layout/layout.h"

#include <type_traits>

#include "menubar/island/layout/recipes.h"

namespace island::layout {

std::optional<Layout> layout(const model::View& view, const Place& place, const Measure& measure) {
  using V = model::View;
  // The return type is spelled out because std::visit needs one type from every branch, while the
  // recipes return a plain Layout and other branches return nullopt.
  return std::visit(
      [&](const auto& v) -> std::optional<Layout> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, V::Hidden>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, V::Rest>) {
          if (place.flat) return std::nullopt;
          return recipe::housing(place);
        } else if constexpr (std::is_same_v<T, V::Dots>) {
          if (place.flat) return std::nullopt;
          // Tested after flat, so a flat place without room gives no layout at all rather than the
          // bare housing.
          if (!place.room) return recipe::housing(place);
          return recipe::dots(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Card>) {
          return recipe::card(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Arrived>) {
          return recipe::arrived(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Asked>) {
          return recipe::asked(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::List>) {
          return recipe::list(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Drop>) {
          return recipe::drop(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Voice>) {
          return recipe::voice(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Access>) {
          return recipe::access(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Recording>) {
          return recipe::recording(v, place, measure);
        } else if constexpr (std::is_same_v<T, V::Look>) {
          return recipe::look(v, place, measure);
        } else {
          // A new alternative in the view's variant stops the build here until it gets a branch of
          // its own, instead of being passed to the note recipe.
          static_assert(std::is_same_v<T, V::Note>);
          return recipe::note(v, place, measure);
        }
      },
      view.value);
}

Canvas canvas_for(const Layout& layout) {
  // The 44 matters only once the island is taller than 396: a height of 300 keeps the canvas at
  // 440, while 420 makes it 464. A list 496 wide gets left = (584 - 496) / 2 = 44. An island wider
  // than 584 would get a negative left.
  return Canvas{584, larger(layout.height + 44, 440), (584 - layout.width) / 2};
}

}  // namespace island::layout
