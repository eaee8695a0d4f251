// menubar/island/layout/compact.cpp: the views that stay small: the bare
// housing, the dots beside it, and the Arrived and Note banners.
#include <algorithm>
#include <string>

#include "menubar/island/layout/layout.h"
#include "menubar/island/layout/recipes.h"

namespace island::layout {

// Lays out the views that stay at or just below the housing. The housing and dots views take their
// size straight from the place, while the two banners get theirs from banner_frame, which fits the
// width to the content between a floor and a cap. That call has to come before anything is
// positioned, because the banners compute x from the width it sets. The floor matches the width of
// the dots view on a housing, so a banner there is at least as wide as the dots.
double banner_floor(const Place& place) { return place.flat ? 220 : larger(place.width + 92, 220); }

namespace recipe {
namespace {

// A banner's frame from its content width: its band (the housing's height,
// 0 flat) and the y of its text row.
struct Banner {
  double base, y;
};

Banner banner_frame(Builder& b, double content, const Place& place) {
  const double lo = banner_floor(place);
  // A housing wider than 388 pt puts lo above 480: the banner is then never
  // narrower than the housing.
  const double hi = larger(lo, 480);
  // The floor is applied first, so a NaN content width ends up as the floor. Flat: content 100
  // gives 136, raised to 220; content 300 gives 336; content 600 is held to 480.
  const double inner = smaller(larger(content + 36, lo), hi);
  const double base = place.flat ? 0 : place.height;
  // The outline insets the body by 8 on each side, so inner is the body's width.
  b.width = inner + 16;
  b.height = base + 40;
  b.radius = 18;
  b.lifted = true;
  return Banner{base, base + 11};
}

}  // namespace

Layout housing(const Place& place) {
  Builder b;
  b.width = place.width;
  b.height = place.height;
  b.radius = 10;
  b.lifted = false;
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout dots(const View::Dots& view, const Place& place, const Measure& measure) {
  Builder b;
  b.width = place.width + 92 + 16;
  b.height = place.height;
  b.radius = 10;
  b.lifted = false;
  const double mid = b.height / 2;
  const double y = mid - 8;

  // Only a single dot gets a progress ring and its own Open region; in a stack a press falls to
  // the whole island.
  if (view.dots.size() == 1) {
    const model::Dot& dot = view.dots.front();
    if (dot.attention || dot.progress)
      b.items.push_back(Item{Item::Ring{dot.progress, Rect{18, y - 3, 22, 22}, false, dot.attention}});
    b.items.push_back(Item{Item::Agent{Rect{21, y, 16, 16}, dot.agent, false}});
    b.hits.push_back(HitRegion{Rect{15, y - 6, 28, 28}, Hit{Hit::Open{dot.id}}});
  } else {
    // Icons 16 wide at steps of 9 overlap by 7, and those after the first are marked as stacked.
    const double xs[] = {17, 26, 35};
    for (std::size_t i = 0; i < view.dots.size() && i < 3; ++i) {
      const model::Dot& dot = view.dots[i];
      const double x = xs[i];
      b.items.push_back(Item{Item::Agent{Rect{x, y, 16, 16}, dot.agent, i > 0}});
      if (dot.attention) b.items.push_back(Item{Item::Ring{std::nullopt, Rect{x - 2.5, y - 2.5, 21, 21}, false, true}});
    }
  }

  const double m = b.width - 8 - 21 - 13.235294117647058;
  if (!view.attention && view.total >= 2) {
    const std::string c = std::to_string(view.total);
    // Measured first so that the number ends at the same x however many digits it has.
    const double cw = measure(c, Font::Mono) + 2;
    b.items.push_back(Item{Item::Count{c, Rect{m + 3.3088235294117645 - 5 - cw, y, cw, 16}}});
  }
  b.perch = Perch{Rect{m, mid - 12.970588235294116, 26.470588235294116, 26.470588235294116},
                  static_cast<std::uint8_t>(view.attention ? 2 : 1), false};
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout arrived(const View::Arrived& view, const Place& place, const Measure& measure) {
  Builder b;
  const std::size_t n = std::min<std::size_t>(view.agents.size(), 4);
  // An empty agent list keeps the room of one icon. Two agents give 22: icons at 54 and 65, the
  // last ending at 83, the title at 93.
  const double lead = (n == 0 ? 11 : 0) + 11.0 * static_cast<double>(n);
  const auto [base, y] = banner_frame(b, measure(view.title, Font::Heading) + lead + 45, place);
  b.perch = Perch{Rect{21.029411764705884, base + 20 - 13.691176470588234, 27.941176470588232, 27.941176470588232}, 3,
                  false};
  for (std::size_t i = 0; i < n; ++i)
    b.items.push_back(Item{Item::Agent{Rect{54 + 11.0 * static_cast<double>(i), y, 18, 18}, view.agents[i], i > 0}});
  // Between floor and cap this is exactly the measured title: the width is title + lead + 45 + 36
  // + 16, and lead + 97 comes off again.
  b.text(Rect{lead + 71, y, b.width - 26 - (lead + 71), 18}, view.title, Font::Heading, Ink::Primary, Align::Left);
  // One session: a press on the banner opens it.
  if (view.ids.size() == 1) b.whole(Hit{Hit::Open{view.ids.front()}});
  else b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

Layout note(const View::Note& view, const Place& place, const Measure& measure) {
  Builder b;
  const double icon = view.check ? 28 : 0;
  const double cw = measure(view.text, Font::Heading) + icon;
  // Sets b.width, which the centring below reads. A text of 200 with a check gives cw 228 and
  // width 280, so x is 26 and the text starts at 54 with 200 left.
  const double y = banner_frame(b, cw, place).y;
  const double x = (b.width - cw) / 2;
  if (view.check) b.items.push_back(Item{Item::Check{Rect{x, y, 18, 18}}});
  b.text(Rect{x + icon, y, b.width - 26 - (x + icon), 18}, view.text, Font::Heading,
         view.check ? Ink::Primary : Ink::Secondary, Align::Left);
  b.whole(Hit{Hit::Island{}});
  return std::move(b).take();
}

}  // namespace recipe
}  // namespace island::layout
