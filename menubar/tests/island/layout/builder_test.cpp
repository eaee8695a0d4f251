// The layout records' builder (buttons, the header band), the island's
// outline and the deep copy of hover items.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "menubar/tests/island/layout/fixture.h"

namespace island_layout_test {
namespace {

// No ordering or equality test against a NaN holds, not even with itself, so the tests here use
// std::isnan or check which finite number is left.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixed measurer gives the label 6 a character and the key hint 5, counted in characters and
// not bytes. "Deny" alone is 24 + 28 = 52 wide; with the three glyph hint it is 24 + 15 + 6 + 28 =
// 73.
TEST(IslandButton, IsTheLabelAndTheKeyHintPlusPadding) {
  struct Case {
    const char* name;
    std::optional<std::string_view> key;
    double width;
  };
  const Case cases[] = {
      {"no key", std::nullopt, 6 * 4 + 28},
      {"a key hint adds its Caption width and 6", "⌃⌥↵", 6 * 4 + 5 * 3 + 6 + 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    const Rect r = b.button("Deny", c.key, true, false, 26, 80, kFixed);
    EXPECT_EQ((Rect{26, 80, c.width, 28}), r);
    ASSERT_EQ(1u, b.items.size());
    const auto* item = b.items[0].get_if<Item::Button>();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ("Deny", item->label);
    EXPECT_EQ(c.key ? std::optional<std::string>(std::string(*c.key)) : std::nullopt, item->key);
    EXPECT_EQ(r, item->rect);
    EXPECT_TRUE(b.hits.empty()) << "the caller adds the button's hit";
  }
}

struct HeaderCase {
  const char* name;
  Place place;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::uint8_t> pose;
  double band;
  Rect title_rect;
  std::optional<Rect> subtitle_rect;
};

// A title starts at 26, or at 52 beside a mascot, and its rect is the measured width plus 2:
// "Voro" is 4 * 7 + 2 = 30. Rows are centred in the band without the 6 that a housing adds below
// itself, so for a height of 32 the 18 high title sits at 16 - 9 = 7 and the 16 high subtitle at
// 8.
TEST(IslandHeader, PlacesTitleSubtitleAndMascotBesideTheHousing) {
  // W = 496; beside a 192 housing: space = (496 - 192) / 2 - x - 10.
  const double space26 = (496.0 - 192) / 2 - 26 - 10;  // 116
  const double space52 = (496.0 - 192) / 2 - 52 - 10;  // 90
  const HeaderCase cases[] = {
      {"flat: a 40 pt band centred at 20", flat_place(), "Voro", std::nullopt, std::nullopt, 40, {26, 11, 30, 18},
       std::nullopt},
      {"housing 32 high returns 38", housing_place(), "Voro", std::nullopt, std::nullopt, 38, {26, 7, 30, 18},
       std::nullopt},
      {"a mascot moves the title to 52", housing_place(), "in port", std::nullopt, 1, 38, {52, 7, 51, 18},
       std::nullopt},
      {"a title wider than the room is space + 2 wide", housing_place(), std::string(40, 'w'), std::string("1 file"),
       std::nullopt, 38, {26, 7, space26 + 2, 18}, std::nullopt},
      {"the subtitle takes what is left", housing_place(), "Drop", std::string("2 files"), std::nullopt, 38,
       {26, 7, 30, 18}, Rect{26 + 28 + 7, 8, space26 - 28 - 7, 16}},
      // 90 - 7 * 9 - 7 = 20: not more than 20, so it is dropped.
      {"a subtitle left 20 pt is dropped", housing_place(), std::string(9, 'x'), std::string("2 files"), 0, 38,
       {52, 7, 63 + 2, 18}, std::nullopt},
      // 90 - 7 * 8 - 7 = 27: kept.
      {"a subtitle left 27 pt is kept", housing_place(), std::string(8, 'x'), std::string("2 files"), 0, 38,
       {52, 7, 56 + 2, 18}, Rect{52 + 56 + 7, 8, space52 - 56 - 7, 16}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.width = 496;
    std::optional<std::string_view> sub;
    // The view points into the case's own string, which outlives the header call.
    if (c.subtitle) sub = *c.subtitle;
    EXPECT_EQ(c.band, b.header(c.place, c.title, sub, {}, c.pose, kFixed));
    const auto texts = all<Item::Text>(b);
    // The count is asserted first because texts[1] is read below only when a subtitle is expected.
    ASSERT_EQ(c.subtitle_rect ? 2u : 1u, texts.size());
    EXPECT_EQ(c.title_rect, texts[0].rect);
    EXPECT_EQ(Font::Heading, texts[0].font);
    if (c.subtitle_rect) {
      EXPECT_EQ(*c.subtitle_rect, texts[1].rect);
      EXPECT_EQ(Font::Body, texts[1].font);
      EXPECT_EQ(Ink::Secondary, texts[1].ink);
    }
    // This tests that a pose is present, not that it is nonzero: pose 0 is a mascot too, and two
    // of the cases use it.
    if (c.pose) {
      ASSERT_TRUE(b.perch);
      const double mid = (c.place.flat ? 40 : c.place.height) / 2;
      // The mascot is centred on x = 22.5 + 12.5 = 35 and on the middle of the band. The literals
      // are the doubles the arithmetic ends on, so rounding them to 25 or 12.25 would describe
      // another rect.
      EXPECT_EQ((Perch{{22.5, mid - 12.249999999999998, 24.999999999999996, 24.999999999999996}, *c.pose, false}),
                *b.perch);
      EXPECT_LT(b.perch->rect.w, 25.0) << "the double just below 25";
    } else {
      EXPECT_FALSE(b.perch);
    }
  }
}

// Three buttons go in and the first, "gear", is dropped with its hit. Items and hits both come out
// from the right edge inwards, so index 0 is the last button given.
TEST(IslandHeader, PlacesOnlyTheLastTwoButtonsRightmostLast) {
  Builder b;
  b.width = 496;
  const std::vector<std::pair<std::string_view, Hit>> buttons{
      {"gear", Hit{Hit::Nothing{}}}, {"plus", Hit{Hit::Quick{}}}, {"arrow.up.forward.app", Hit{Hit::App{}}}};
  b.header(housing_place(), "2 at sea", std::nullopt, buttons, std::nullopt, kFixed);
  const auto symbols = all<Item::Symbol>(b);
  ASSERT_EQ(2u, symbols.size());
  // Symbols are 24 wide and 30 apart, at 450 and 420. Each hit reaches 2 beyond its symbol on
  // every side, giving 448 to 476 and 418 to 446, so neighbours do not overlap.
  const double r = 496 - 8 - 18 + 4;  // 474
  EXPECT_EQ("arrow.up.forward.app", symbols[0].name);
  EXPECT_EQ((Rect{r - 24, 4, 24, 24}), symbols[0].rect);
  EXPECT_EQ("plus", symbols[1].name);
  EXPECT_EQ((Rect{r - 54, 4, 24, 24}), symbols[1].rect);
  ASSERT_EQ(2u, b.hits.size());
  EXPECT_EQ((HitRegion{{r - 26, 2, 28, 28}, Hit{Hit::App{}}}), b.hits[0]);
  EXPECT_EQ((HitRegion{{r - 56, 2, 28, 28}, Hit{Hit::Quick{}}}), b.hits[1]);
}

// With no usable measure the title falls back to its limit, (496 - 192) / 2 - 26 - 10 = 116, plus
// the usual 2. A NaN that got through would spoil the rect.
TEST(IslandHeader, AMeasurerAnsweringNaNLeavesTheTitleTheRoomBesideTheHousing) {
  Builder b;
  b.width = 496;
  const Measure nan = [](std::string_view, Font) { return kNaN; };
  b.header(housing_place(), "Voro", std::string_view("sub"), {}, std::nullopt, nan);
  const auto texts = all<Item::Text>(b);
  ASSERT_EQ(1u, texts.size()) << "the subtitle is left no room";
  EXPECT_EQ((Rect{26, 7, 116 + 2, 18}), texts[0].rect);
}

TEST(IslandHeader, AHousingWiderThanTheIslandLeavesTheTitleNoRoomNotLess) {
  Builder b;
  b.width = 496;
  // The room comes to (496 - 520) / 2 - 26 - 10 = -48, which must not become a negative width. The
  // title ends at exactly 0, not 2, so the extra 2 is not added on top of the clamped room. The
  // band is still 37 + 6 = 43.
  const Place wide{false, true, 520, 37, 0, 0};
  EXPECT_EQ(43, b.header(wide, "3 at sea", std::string_view("sub"), {}, std::nullopt, kFixed));
  const auto texts = all<Item::Text>(b);
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0, texts[0].rect.w);
}

// Both argument orders are checked because a plain comparison such as std::min gives NaN or the
// number depending on which comes first. Only when both operands are NaN is the result NaN, so a
// caller needs at least one real limit.
TEST(IslandMinimum, IgnoresANaNOperand) {
  EXPECT_EQ(3, smaller(3, kNaN));
  EXPECT_EQ(3, smaller(kNaN, 3));
  EXPECT_EQ(2, smaller(3, 2));
  EXPECT_EQ(3, larger(kNaN, 3));
  EXPECT_TRUE(std::isnan(smaller(kNaN, kNaN)));
}

// The corner radius f the outline's lower corners use: the fifth
// operation ends at (w - 8 - f, h).
double corner(const std::array<PathOp, 10>& ops, double w) {
  // Reads the radius back from the end point: for w = 200 the curve ends at x = 182, and 200 - 8 -
  // 182 = 10. std::get throws if the fifth operation is no longer a curve.
  return w - 8 - std::get<PathOp::CurveTo>(ops[4].value).x;
}

// The path runs along the top edge, down the right side, back along the bottom and up the left.
// The top corners flare outwards with a radius of 8, so the sides stand at x = 8 and x = 192 while
// the top spans the full 200.
TEST(IslandOutline, TenOperationsWithQuarterCirclesOfFactor0_5523) {
  const auto ops = outline(200, 38, 10);
  using P = PathOp;
  // The distance from a lower corner to its control points, 1 - 0.5523 of the radius.
  const double g = 10 * 0.4477;
  const std::array<PathOp, 10> want{
      P{P::MoveTo{0, 0}},
      P{P::LineTo{200, 0}},
      P{P::CurveTo{200 - 4.4184, 0, 192, 3.5816, 192, 8}},
      P{P::LineTo{192, 28}},
      P{P::CurveTo{192, 38 - g, 192 - g, 38, 182, 38}},
      P{P::LineTo{18, 38}},
      P{P::CurveTo{g + 8, 38, 8, 38 - g, 8, 28}},
      P{P::LineTo{8, 8}},
      P{P::CurveTo{8, 3.5816, 4.4184, 0, 0, 0}},
      P{P::Close{}},
  };
  EXPECT_EQ(want, ops);
  EXPECT_DOUBLE_EQ(4.477, g);
  // Control points sit 0.5523 of the radius from the ends of each quarter.
  const auto& flare = std::get<P::CurveTo>(ops[2].value);
  // These distances are recovered by subtracting rounded coordinates, hence a tolerance and not
  // equality.
  EXPECT_NEAR(8 * 0.5523, 200 - flare.c1x, 1e-12);
  EXPECT_NEAR(8 * 0.5523, 8 - flare.c2y, 1e-12);
  const auto& low = std::get<P::CurveTo>(ops[4].value);
  EXPECT_NEAR(10 * 0.5523, low.c1y - 28, 1e-12);
}

// The limits are (w - 16) / 2, what the two flares leave, and h / 2. At 20 wide that is 2, at 12
// high it is 6. A NaN radius drops out and the tighter limit wins: 200 by 38 gives the smaller of
// 92 and 19.
TEST(IslandOutline, TheCornerRadiusIsLimitedByWidthAndHeightAndIgnoresNaN) {
  struct Case {
    const char* name;
    double w, h, r, f;
  };
  const Case cases[] = {
      {"the radius itself", 200, 38, 10, 10},
      {"limited by the width", 20, 100, 10, 2},
      {"limited by the height", 200, 12, 10, 6},
      {"a NaN radius: the smaller of the limits", 200, 38, kNaN, 19},
      {"a NaN radius on a narrow island", 30, 100, kNaN, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ops = outline(c.w, c.h, c.r);
    EXPECT_DOUBLE_EQ(c.f, corner(ops, c.w));
    for (const PathOp& op : ops)
      std::visit(
          [](const auto& o) {
            // Close carries no coordinates, so the requires check leaves it out at compile time.
            if constexpr (requires { o.x; }) {
              EXPECT_FALSE(std::isnan(o.x));
            }
          },
          op.value);
  }
}

TEST(IslandItem, ACopiedHoverOwnsItsInnerItem) {
  // Held by pointer so that the copy can be destroyed before the end of the test.
  auto copy = std::make_unique<Item>();
  {
    Item original{Item::Hover{Item{Item::Text{"3m", {400, 10, 20, 16}, Align::Right, Font::Caption, Ink::Faint}}, 2,
                              false}};
    *copy = original;
    EXPECT_EQ(original, *copy);
    const auto* a = original.get_if<Item::Hover>();
    const auto* b = copy->get_if<Item::Hover>();
    // Equal by value above, yet at different addresses.
    EXPECT_NE(a->item.get(), b->item.get()) << "a deep copy, not a shared box";
  }
  // The original is gone by now, so this reads only what the copy owns.
  const auto* h = copy->get_if<Item::Hover>();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(2u, h->group);
  EXPECT_FALSE(h->show);
  ASSERT_NE(nullptr, h->item->get_if<Item::Text>());
  EXPECT_EQ("3m", h->item->get_if<Item::Text>()->text);

  // Dropping the copy leaves the item it was copied from whole.
  Item again = *copy;
  // "again" was copy constructed, whereas the first copy was filled by assignment, so both ways of
  // copying are covered.
  copy.reset();
  EXPECT_EQ("3m", again.get_if<Item::Hover>()->item->get_if<Item::Text>()->text);

  // The group and the show flag match those of "again"; only the inner item differs.
  Item other{Item::Hover{Item{Item::Bars{}}, 2, false}};
  EXPECT_NE(again, other) << "hover items compare by their inner item";
}

}  // namespace
}  // namespace island_layout_test
