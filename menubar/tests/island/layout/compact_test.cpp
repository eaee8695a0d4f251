// The views that stay small: which views get no island, the bare housing,
// the dots beside it and the banners.
#include <gtest/gtest.h>

#include "menubar/tests/island/layout/fixture.h"

namespace island_layout_test {
namespace {

// The session id comes from n through sid, so a test can name the hit it expects, as Open{sid(7)}
// for dot(7, ...). A dot without attention or progress is the plain case, which gets no ring.
island::model::Dot dot(std::uint8_t n, AgentKind agent, bool attention = false,
                       std::optional<float> progress = std::nullopt) {
  return island::model::Dot{attention, sid(n), agent, {1, 2, 3}, progress};
}

// The total is passed apart from the dots, so a case can claim twelve working sessions while
// handing over two dots. The number shown follows the total and not the length of the vector.
View dots_view(std::vector<island::model::Dot> dots, std::uint32_t total, bool attention = false) {
  return View{View::Dots{std::move(dots), 0, total, attention}};
}

// This calls layout directly rather than lay, because lay throws on an empty result and here an
// empty result is one of the expected answers.
TEST(IslandLayoutFrame, WhichViewsGetNoIsland) {
  Place narrow = housing_place();
  // Only the room beside the housing is taken away; the housing itself stays. Dots then fall back
  // to the bare housing instead of vanishing, which is why that case still expects a layout while
  // dots on a flat place expect none.
  narrow.room = false;
  struct Case {
    const char* name;
    View view;
    Place place;
    bool laid_out;
  };
  const Case cases[] = {
      {"hidden on a housing", View{View::Hidden{}}, housing_place(), false},
      {"hidden flat", View{View::Hidden{}}, flat_place(), false},
      {"rest flat", View{View::Rest{}}, flat_place(), false},
      {"dots flat", dots_view({dot(1, AgentKind::Claude)}, 1), flat_place(), false},
      {"dots without room", dots_view({dot(1, AgentKind::Claude)}, 1), narrow, true},
      {"a note flat", View{View::Note{"Saved", true}}, flat_place(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.laid_out, layout(c.view, c.place, kFixed).has_value());
  }
}

TEST(IslandLayoutFrame, TheBareHousingIsExactlyTheHousing) {
  // A width of 185 differs from the fixture's 192, so the layout has to take its size from the
  // place it is given.
  Place place{false, true, 185, 32, 700, 900};
  const Layout rest = lay(View{View::Rest{}}, place);
  // The layouts are compared whole. What is not set on want, such as its items and its mascot, has
  // to stay as a fresh Layout has it, so a stray piece in the bare housing fails the test.
  Layout want;
  want.width = 185;
  want.height = 32;
  want.radius = 10;
  want.lifted = false;
  // One hit covers the island from edge to edge, so a press on the bare housing still lands on
  // something.
  want.hits = {HitRegion{{0, 0, 185, 32}, Hit{Hit::Island{}}}};
  EXPECT_EQ(want, rest);

  // Dots without room beside the housing stay inside it.
  place.room = false;
  EXPECT_EQ(want, lay(dots_view({dot(1, AgentKind::Codex), dot(2, AgentKind::Amp)}, 2), place));
}

// A single dot is drawn apart from the stacked form: it starts at x 21, is not marked as stacked
// and carries its own Open hit. The three cases show that either progress or attention is enough
// for a ring.
TEST(IslandLayoutDots, OneDotIsATileWithItsOwnHitAndARingOnlyWhenItHasSomethingToShow) {
  struct Case {
    const char* name;
    bool attention;
    std::optional<float> progress;
    bool ring;
  };
  const Case cases[] = {
      {"plain", false, std::nullopt, false},
      {"with progress", false, 0.5f, true},
      {"alerting", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(dots_view({dot(7, AgentKind::Claude, c.attention, c.progress)}, 1), housing_place());
    // The fixture's housing is 192 wide, and 92 and 16 more make 300. The island's own hit below
    // has to span that same 300.
    EXPECT_EQ(192 + 92 + 16, l.width);
    EXPECT_EQ(32, l.height);
    EXPECT_FALSE(l.lifted);
    // The 16 pt tile is centred in the 32 pt band, so its top is at 16 - 8 = 8. The ring and the
    // hit are both given relative to it.
    const double y = 16 - 8;
    const auto rings = all<Item::Ring>(l);
    ASSERT_EQ(c.ring ? 1u : 0u, rings.size());
    if (c.ring) {
      // The ring reaches 3 beyond the tile on each side: 21 - 3 = 18 for its left edge and 16 + 2
      // * 3 = 22 for its size. An alerting dot without progress keeps an empty progress and only
      // sets the alert flag.
      EXPECT_EQ((Item::Ring{c.progress, {18, y - 3, 22, 22}, false, c.attention}), rings[0]);
    }
    EXPECT_EQ(std::vector<Item::Agent>{(Item::Agent{{21, y, 16, 16}, AgentKind::Claude, false})}, all<Item::Agent>(l));
    ASSERT_EQ(2u, l.hits.size());
    // The press area reaches 6 beyond the tile, 16 + 2 * 6 = 28, and so runs from 2 to 30 inside
    // the 32 pt band. It has to come before the island's hit, which covers the same points.
    EXPECT_EQ((HitRegion{{15, y - 6, 28, 28}, Hit{Hit::Open{sid(7)}}}), l.hits[0]);
    EXPECT_EQ((HitRegion{{0, 0, 300, 32}, Hit{Hit::Island{}}}), l.hits[1]);
  }
}

// Four dots go in and three tiles come out, the Grok one being dropped. From the second tile on
// they are marked as stacked, and each starts 9 after the one before, at 17, 26 and 35, so 16 pt
// tiles overlap by 7.
TEST(IslandLayoutDots, SeveralDotsAreStackedTilesWithoutHitsAndAtMostThree) {
  const Layout l = lay(dots_view({dot(1, AgentKind::Claude), dot(2, AgentKind::Codex, true), dot(3, AgentKind::Amp),
                                  dot(4, AgentKind::Grok)},
                                 4),
                       housing_place());
  const double y = 8;
  // The alerting dot's ring comes just after its tile.
  ASSERT_EQ(4u, l.items.size() - all<Item::Count>(l).size());
  EXPECT_EQ((Item::Agent{{17, y, 16, 16}, AgentKind::Claude, false}), *l.items[0].get_if<Item::Agent>());
  EXPECT_EQ((Item::Agent{{26, y, 16, 16}, AgentKind::Codex, true}), *l.items[1].get_if<Item::Agent>());
  // Stacked tiles get a tighter ring than a single one, 2.5 beyond the tile: 26 - 2.5 = 23.5 and
  // 16 + 5 = 21. Its place in the items matters because they are drawn in order: the third tile
  // comes later and is drawn over it.
  EXPECT_EQ((Item::Ring{std::nullopt, {23.5, y - 2.5, 21, 21}, false, true}), *l.items[2].get_if<Item::Ring>());
  EXPECT_EQ((Item::Agent{{35, y, 16, 16}, AgentKind::Amp, true}), *l.items[3].get_if<Item::Agent>());
  ASSERT_EQ(1u, l.hits.size()) << "only the whole-island hit";
}

// Two dots are passed in each case, so what changes comes from the total and the attention flag
// alone. A count needs a total above one and nobody waiting; attention removes it even at five and
// turns pose 1 into pose 2.
TEST(IslandLayoutDots, TheWorkingCountAndTheMascotsPose) {
  struct Case {
    const char* name;
    std::uint32_t total;
    bool attention;
    std::optional<std::string> count;
    std::uint8_t pose;
  };
  const Case cases[] = {
      {"two working: counted", 2, false, "2", 1},
      {"twelve working", 12, false, "12", 1},
      {"one working: no count", 1, false, std::nullopt, 1},
      {"someone needs the user: no count, pose 2", 5, true, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(dots_view({dot(1, AgentKind::Claude), dot(2, AgentKind::Codex)}, c.total, c.attention),
                         housing_place());
    // The left edge of the mascot. Its box is about 26.47 wide, so taking off half of that puts
    // its centre at 300 - 8 - 21 = 271.
    const double m = 300 - 8 - 21 - 13.235294117647058;
    const auto counts = all<Item::Count>(l);
    ASSERT_EQ(c.count ? 1u : 0u, counts.size());
    if (c.count) {
      // Each digit is 7 wide in the fixed metric, with 2 to spare: "2" takes 9 and "12" takes 16.
      // The right edge stays put beside the mascot, so a longer number grows to the left.
      const double cw = 7.0 * static_cast<double>(c.count->size()) + 2;
      EXPECT_EQ((Item::Count{*c.count, {m + 3.3088235294117645 - 5 - cw, 8, cw, 16}}), counts[0]);
    }
    ASSERT_TRUE(l.perch);
    EXPECT_EQ((Perch{{m, 16 - 12.970588235294116, 26.470588235294116, 26.470588235294116}, c.pose, false}), *l.perch);
  }
}

TEST(IslandLayoutBanner, WidthsClampBetweenTheFloorAnd480) {
  // A Note's content is its Heading width (7 a character) plus 28 with the icon.
  struct Case {
    const char* name;
    Place place;
    std::string text;
    bool check;
    double width, height;
  };
  Place narrow{false, true, 200, 32, 0, 0};
  Place wide{false, true, 420, 37, 0, 0};
  // The lower bound is 220 on a flat place and the housing plus 92 otherwise, so 192 gives 284.
  // The content needs 36 more than its own width: thirty characters with the icon make 210 + 28 +
  // 36 = 274, which beats 220. At 420 the lower bound of 512 passes the cap of 480 and wins, so
  // short and long texts end up equally wide. The 16 is added after the bounds, and the height is
  // 40 plus the housing's height.
  const Case cases[] = {
      {"flat: at least 220", flat_place(), "Saved", false, 220 + 16, 40},
      {"a housing 200 wide: lo is 292", narrow, "Ok", false, 292 + 16, 72},
      {"the fixture's housing: lo is 284", housing_place(), "Ok", true, 284 + 16, 72},
      {"grows with its text", flat_place(), std::string(30, 'a'), true, 210 + 28 + 36 + 16, 40},
      {"capped at 480", housing_place(), std::string(100, 'a'), false, 480 + 16, 72},
      // A housing wider than 388 pt: the island is never narrower than it.
      {"a housing 420 wide: lo 512 bounds it", wide, std::string(100, 'a'), false, 512 + 16, 77},
      {"a housing 420 wide, short text", wide, "Ok", false, 512 + 16, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(View{View::Note{c.text, c.check}}, c.place);
    EXPECT_EQ(c.width, l.width);
    EXPECT_EQ(c.height, l.height);
    EXPECT_EQ(18, l.radius);
    EXPECT_TRUE(l.lifted);
    EXPECT_FALSE(l.perch);
    // A flat place has no housing to cover, so the bound falls back to 0 there.
    EXPECT_GE(l.width, c.place.flat ? 0 : c.place.width) << "never narrower than the housing";
  }
}

TEST(IslandLayoutBanner, ANoteCentresItsTextAndIcon) {
  const Layout with = lay(View{View::Note{"Saved", true}}, housing_place());
  // "Saved" is 35 wide and the icon with its gap takes 28, so the content is 63 wide and starts at
  // (300 - 63) / 2 = 118.5.
  const double cw = 35 + 28;
  const double x = (300 - cw) / 2;
  const double y = 32 + 11;
  ASSERT_EQ(2u, with.items.size());
  EXPECT_EQ((Item::Check{{x, y, 18, 18}}), *with.items[0].get_if<Item::Check>());
  // The text is centred by where it starts, not by its alignment: the box begins at 146.5, runs on
  // to 26 before the edge and is aligned left.
  EXPECT_EQ((Item::Text{"Saved", {x + 28, y, 300 - 26 - (x + 28), 18}, Align::Left, Font::Heading, Ink::Primary}),
            *with.items[1].get_if<Item::Text>());

  const Layout without = lay(View{View::Note{"Saved", false}}, housing_place());
  ASSERT_EQ(1u, without.items.size());
  const auto* t = without.items[0].get_if<Item::Text>();
  // Without the icon the text alone is centred, at 132.5, and it takes the secondary ink.
  EXPECT_EQ((300 - 35) / 2.0, t->rect.x);
  EXPECT_EQ(Ink::Secondary, t->ink);
}

// The tiles follow the kinds and the press follows the ids. A single id makes the whole banner
// open that session; with several there is no one session to open, so the hit is the plain island.
TEST(IslandLayoutBanner, ArrivedTilesTitleAndWhatAPressOpens) {
  using Ids = std::vector<SessionId>;
  using Kinds = std::vector<AgentKind>;
  struct Case {
    const char* name;
    Ids ids;
    Kinds kinds;
    double title_x;
    std::size_t tiles;
    Hit whole;
  };
  const Kinds five{AgentKind::Claude, AgentKind::Codex, AgentKind::Amp, AgentKind::Grok, AgentKind::Muse};
  // The title starts at 82 for one tile and 11 further for each one more: 93 for two and 82 + 3 *
  // 11 = 115 for four. Without kinds it keeps 82. The fifth kind gets no tile and does not push
  // the title on.
  const Case cases[] = {
      {"one session opens it", {sid(1)}, {AgentKind::Claude}, 82, 1, Hit{Hit::Open{sid(1)}}},
      {"no kinds: the title starts where one kind puts it", {sid(1)}, {}, 82, 0, Hit{Hit::Open{sid(1)}}},
      {"two sessions: the island", {sid(1), sid(2)}, {AgentKind::Claude, AgentKind::Codex}, 93, 2,
       Hit{Hit::Island{}}},
      {"only four tiles", Ids{sid(1), sid(2), sid(3), sid(4), sid(5)}, five, 115, 4, Hit{Hit::Island{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(View{View::Arrived{c.ids, c.kinds, "Claude arrived"}}, housing_place());
    const double y = 32 + 11;
    const auto tiles = all<Item::Agent>(l);
    ASSERT_EQ(c.tiles, tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_EQ((Rect{54 + 11.0 * static_cast<double>(i), y, 18, 18}), tiles[i].rect);
      EXPECT_EQ(i > 0, tiles[i].stacked);
      EXPECT_EQ(c.kinds[i], tiles[i].kind);
    }
    const auto title = text_of(l, "Claude arrived");
    ASSERT_TRUE(title);
    EXPECT_EQ((Rect{c.title_x, y, l.width - 26 - c.title_x, 18}), title->rect);
    ASSERT_TRUE(l.perch);
    EXPECT_EQ((Perch{{21.029411764705884, 32 + 20 - 13.691176470588234, 27.941176470588232, 27.941176470588232}, 3,
                     false}),
              *l.perch);
    // The last hit is the one that spans the island, and here it may carry Open instead of Island.
    EXPECT_EQ((HitRegion{{0, 0, l.width, l.height}, c.whole}), l.hits.back());
  }
}

// Two hundred characters would be 1400 wide, so the width stops at 480 + 16 = 496. The text is
// looked up by its full string: the layout narrows the box and leaves the title itself uncut.
TEST(IslandLayoutBanner, AVeryLongArrivedTitleIsCappedAndEnds26BeforeTheEdge) {
  const std::string title(200, 'n');
  const Layout l = lay(View{View::Arrived{{sid(1)}, {AgentKind::Claude}, title}}, flat_place());
  EXPECT_EQ(496, l.width);
  const auto t = text_of(l, title);
  ASSERT_TRUE(t);
  EXPECT_EQ(496 - 26, t->rect.x + t->rect.w);
  EXPECT_EQ(11, t->rect.y) << "flat: the row sits 11 below the top";
}

}  // namespace
}  // namespace island_layout_test
