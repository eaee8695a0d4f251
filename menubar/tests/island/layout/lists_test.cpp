// The session lists: the overview with its rows and its empty state, and the
// drop zone with the sessions that can take the files.
#include <gtest/gtest.h>

#include "menubar/tests/island/layout/fixture.h"

namespace island_layout_test {
namespace {

using island::model::Row;

// A row with a session and no flags, so a test sets just what it is about. Rows without a session
// are built from a bare Row instead, because it is the id that earns a row its hits.
Row row(std::uint8_t n, std::string title) {
  Row r;
  r.id = sid(n);
  r.agent = AgentKind::Claude;
  r.title = std::move(title);
  return r;
}

// The parameters are not in the order of View::List, so that most tests can leave out the last
// two. at_sea and more have the same type, and swapping them would still compile.
View list_view(std::vector<Row> rows, std::uint32_t at_sea, std::uint32_t more = 0,
               std::optional<std::string> quick_key = std::nullopt) {
  return View{View::List{std::move(rows), std::move(quick_key), more, at_sea}};
}

// Items of hover group i with the given show flag.
std::vector<Item> hovers(const Layout& l, std::size_t group, bool show) {
  // The group is the index of the row the items belong to. With show set they are what appears
  // under the pointer, otherwise what gives way to it. The inner items come back in drawing order,
  // so tests may rely on the arrow coming before the stop symbol.
  std::vector<Item> out;
  for (const Item& item : l.items)
    if (const auto* h = item.get_if<Item::Hover>(); h && h->group == group && h->show == show) out.push_back(*h->item);
  return out;
}

// The title depends on the number at sea first: above zero it is counted, at zero it is "in port"
// if there are rows and the product's name if there are none. For the pose a waiting row goes
// before being at sea, and three waiting rows have a pose of their own.
TEST(IslandLayoutList, HeaderTitleAndPose) {
  Row waiting = row(1, "a");
  waiting.attention = true;
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::uint32_t at_sea;
    std::string title;
    std::optional<std::uint8_t> header_pose;
  };
  // Waiting rows are counted as rows: the last case repeats one row with the same id and still
  // counts as three.
  const Case cases[] = {
      {"nothing at all: the product's name and no header mascot", {}, 0, "Voro", std::nullopt},
      {"at sea without rows", {}, 1, "1 at sea", 1},
      {"three at sea", {row(1, "a"), row(2, "b"), row(3, "c")}, 3, "3 at sea", 1},
      {"rows, none at sea", {row(1, "a")}, 0, "in port", 0},
      {"one waiting", {waiting, row(2, "b")}, 1, "1 at sea", 2},
      {"three waiting", {waiting, waiting, waiting}, 0, "in port", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = lay(list_view(c.rows, c.at_sea), housing_place());
    EXPECT_EQ(496, l.width);
    EXPECT_EQ(24, l.radius);
    EXPECT_TRUE(l.lifted);
    ASSERT_FALSE(l.items.empty());
    const auto* title = l.items[0].get_if<Item::Text>();
    ASSERT_NE(nullptr, title);
    EXPECT_EQ(c.title, title->text);
    // Without rows the pose in the table is not compared, since the mascot found is the large one.
    // It still decides where the title is expected below.
    if (c.rows.empty()) {
      // The large mascot of the empty state replaces the header's.
      ASSERT_TRUE(l.perch);
      EXPECT_TRUE(l.perch->large);
    } else if (c.header_pose) {
      ASSERT_TRUE(l.perch);
      EXPECT_EQ((Perch{{22.5, 16 - 12.249999999999998, 24.999999999999996, 24.999999999999996}, *c.header_pose, false}),
                *l.perch);
    }
    // The title leaves room for the header's mascot by starting at 52 instead of 26. This follows
    // the header pose and not the rows: one at sea without rows still gives 52.
    EXPECT_EQ(c.header_pose ? 52 : 26, title->rect.x);
  }
}

// The quick key is three characters but more bytes. The fixed metric counts characters, so the
// hint adds 5 * 3 = 15 to its button.
TEST(IslandLayoutList, TheEmptyStateHasTheLargeMascotAndTwoButtons) {
  const Layout l = lay(list_view({}, 0, 0, std::string("⌃⌥N")), housing_place());
  const double band = 38;
  EXPECT_EQ(band + 196, l.height);
  // The top of the large mascot's box, about 36.6, lies a little above the end of the 38 pt band.
  // The box is centred across the island: 206.82 plus half of 82.35 is 248, half of 496.
  const double r = band + 39 - 40.35294117647058;
  EXPECT_EQ((Perch{{206.8235294117647, r, 82.35294117647058, 82.35294117647058}, 0, true}), *l.perch);
  EXPECT_EQ((Rect{26, band + 78, 444, 20}), text_of(l, "All quiet at sea")->rect);
  EXPECT_EQ(Align::Center, text_of(l, "All quiet at sea")->align);
  EXPECT_TRUE(text_of(l, "Start a task, or drop files on the notch to hand them over."));

  const double nw = 6 * 8 + 5 * 3 + 6 + 28;  // "New task" with its key hint
  const double ow = 6 * 9 + 28;
  // The two buttons are centred as a pair with 10 between them. They are 97 and 82 wide, so the
  // first starts at (444 - 97 - 10 - 82) / 2 + 26 = 153.5.
  const double x = (444 - nw - 10 - ow) / 2 + 26;
  const auto fresh = button_of(l, "New task");
  const auto open = button_of(l, "Open Voro");
  ASSERT_TRUE(fresh && open);
  EXPECT_EQ((Rect{x, band + 136, nw, 28}), fresh->rect);
  EXPECT_EQ(std::optional<std::string>("⌃⌥N"), fresh->key);
  EXPECT_TRUE(fresh->primary);
  EXPECT_EQ((Rect{x + nw + 10, band + 136, ow, 28}), open->rect);

  // The header's two symbols, then the mascot's no-op, the two buttons, the island.
  ASSERT_EQ(6u, l.hits.size());
  EXPECT_EQ(Hit{Hit::App{}}, l.hits[0].hit);
  EXPECT_EQ(Hit{Hit::Quick{}}, l.hits[1].hit);
  // The mascot has a hit that does nothing, placed ahead of the island's, so that a press on it is
  // told apart from a press on the island around it. It is smaller than the mascot's box and runs
  // from 45 to 109, ending before the title at 116.
  EXPECT_EQ((HitRegion{{213.1176470588235, r + 12.352941176470583 - 4, 69.76470588235293, 64}, Hit{Hit::Nothing{}}}),
            l.hits[2]);
  EXPECT_EQ((HitRegion{fresh->rect, Hit{Hit::Quick{}}}), l.hits[3]);
  EXPECT_EQ((HitRegion{open->rect, Hit{Hit::App{}}}), l.hits[4]);
  EXPECT_TRUE(l.rows.empty());
}

// Five rows cover the height with and without a detail line, the three ways a ring gets its value,
// and a row without a session.
TEST(IslandLayoutList, RowHeightsTitlesAndRings) {
  Row plain = row(1, "plain");
  Row detailed = row(2, "detailed");
  detailed.detail = "Editing main.cpp";
  detailed.busy = true;
  Row planned = row(3, "planned");
  planned.progress = std::pair<std::uint32_t, std::uint32_t>{3, 4};
  Row one_step = row(4, "one step");
  one_step.progress = std::pair<std::uint32_t, std::uint32_t>{1, 0};
  Row bare;
  bare.title = "bare";
  const Layout l = lay(list_view({plain, detailed, planned, one_step, bare}, 2), flat_place());
  const double band = 40;

  ASSERT_EQ(5u, l.rows.size());
  EXPECT_EQ((Rect{16, band, 464, 40}), l.rows[0]);
  EXPECT_EQ((Rect{16, band + 42, 464, 50}), l.rows[1]);
  EXPECT_EQ((Rect{16, band + 94, 464, 40}), l.rows[2]);
  // A row takes its height plus a gap of 2: 42 for a plain one and 52 with a detail line. Four
  // plain and one detailed row with 8 below make 228, so the island is 268 high.
  EXPECT_EQ(band + 42 * 4 + 52 + 8, l.height);

  // A detail line moves the title up by 8 and adds the line below.
  const double mid0 = band + 21 - 1;
  const double mid1 = band + 42 + 26 - 1;
  EXPECT_EQ(mid0 - 9, text_of(l, "plain")->rect.y);
  EXPECT_EQ(mid1 - 17, text_of(l, "detailed")->rect.y);
  // The line stops 36 before 470, which is the 26 of the open symbol and a gap of 10, so it never
  // runs under what appears on hover.
  EXPECT_EQ((Rect{66, mid1 + 2, 470 - 36 - 66, 16}), text_of(l, "Editing main.cpp")->rect);

  const auto rings = all<Item::Ring>(l);
  ASSERT_EQ(3u, rings.size()) << "a plain row has no ring";
  // A busy row without a plan spins and has no progress value. The ring reaches 3.5 beyond a tile
  // of 26, which gives 33.
  EXPECT_EQ((Item::Ring{std::nullopt, {22.5, mid1 - 13 - 3.5, 33, 33}, true, false}), rings[0]);
  EXPECT_EQ(0.75f, rings[1].progress);
  EXPECT_FALSE(rings[1].spinning);
  // The row says 1 of 0. Raising the total to 1 avoids a division by zero and gives a full ring.
  EXPECT_EQ(1.0f, rings[2].progress) << "a total below 2 counts as 1";

  // Without a session: no symbols, no hit, the title runs to 470 from 26.
  const auto title = text_of(l, "bare");
  EXPECT_EQ(26, title->rect.x);
  EXPECT_EQ(470, title->rect.x + title->rect.w);
  EXPECT_TRUE(hovers(l, 4, true).empty());
  // The row without a session still has its rect in rows, as the fifth one, but no hit may use
  // that rect. A press there is left to the island's hit.
  for (const HitRegion& h : l.hits) {
    EXPECT_NE(l.rows[4], h.rect);
  }
}

// The row's rect covers its two buttons, so the order of the hits is what keeps a press on Allow
// or Deny from opening the session.
TEST(IslandLayoutList, AWaitingRowsButtonsComeBeforeItsOpenHit) {
  Row waiting = row(9, "needs you");
  waiting.approve = true;
  waiting.attention = true;
  const Layout l = lay(list_view({waiting}, 0), housing_place());
  const auto allow = button_of(l, "Allow");
  const auto deny = button_of(l, "Deny");
  ASSERT_TRUE(allow && deny);
  const double mid = 38 + 20;
  // Buttons are laid out from the right edge at 470. "Allow" is 5 * 6 + 28 = 58 wide and starts at
  // 412; after a gap of 6 comes "Deny", 52 wide, at 354. The title ends 10 before that.
  EXPECT_EQ((Rect{470 - 58, mid - 14, 58, 28}), allow->rect);
  EXPECT_EQ((Rect{470 - 58 - 6 - 52, mid - 14, 52, 28}), deny->rect);
  EXPECT_FALSE(allow->key);
  const auto title = text_of(l, "needs you");
  EXPECT_EQ(Ink::Amber, title->ink);
  EXPECT_EQ(deny->rect.x - 10, title->rect.x + title->rect.w);

  // Header symbols (2), Allow, Deny, the row, the island.
  ASSERT_EQ(6u, l.hits.size());
  EXPECT_EQ((HitRegion{allow->rect, Hit{Hit::Answer{true, sid(9)}}}), l.hits[2]);
  EXPECT_EQ((HitRegion{deny->rect, Hit{Hit::Answer{false, sid(9)}}}), l.hits[3]);
  EXPECT_EQ((HitRegion{l.rows[0], Hit{Hit::Open{sid(9)}}}), l.hits[4]);
  // Attention alone is enough for a ring here: the row is neither busy nor has any progress.
  EXPECT_TRUE(all<Item::Ring>(l).at(0).alert);
}

// The time and the symbols share the right end of the row. Both are in the layout at once with
// opposite show flags, and the title keeps room for the wider of the two, so it does not change
// when the pointer arrives.
TEST(IslandLayoutList, TheTimeGivesWayToTheSymbolsUnderThePointer) {
  struct Case {
    const char* name;
    bool stop;
    std::string time;
    double reserve;
  };
  // One symbol takes 26 and two take 26 + 6 + 26 = 58. "3m" is just 14 wide, so the symbols
  // decide; the long text is 22 * 5 + 4 = 114 and decides instead, which ends the title at 470 -
  // 124 = 346.
  const Case cases[] = {
      {"open only: reserve 26", false, "3m", 26},
      {"stoppable: reserve 58", true, "3m", 58},
      {"a long time text wins", true, "Arrived 12 minutes ago", 5 * 22 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row r = row(5, "working");
    r.stop = c.stop;
    r.busy = true;
    r.time = c.time;
    const Layout l = lay(list_view({r}, 1), housing_place());
    const double mid = 38 + 20;
    const auto shown = hovers(l, 0, true);
    ASSERT_EQ(c.stop ? 2u : 1u, shown.size());
    EXPECT_EQ((Item::Symbol{"arrow.up.forward", {444, mid - 13, 26, 26}, Ink::Primary}),
              *shown[0].get_if<Item::Symbol>());
    if (c.stop) {
      EXPECT_EQ((Item::Symbol{"stop.fill", {412, mid - 13, 26, 26}, Ink::Primary}), *shown[1].get_if<Item::Symbol>());
    }
    const auto hidden = hovers(l, 0, false);
    ASSERT_EQ(1u, hidden.size());
    const double tw = 5.0 * static_cast<double>(c.time.size()) + 4;
    EXPECT_EQ((Item::Text{c.time, {470 - tw, mid - 8, tw, 16}, Align::Right, Font::Caption, Ink::Faint}),
              *hidden[0].get_if<Item::Text>());
    EXPECT_EQ(470 - (c.reserve + 10), text_of(l, "working")->rect.x + text_of(l, "working")->rect.w);
    // The stop symbol's hit comes before the row's.
    if (c.stop) {
      // Index 2, because the header's two symbols come first.
      EXPECT_EQ((HitRegion{{412, mid - 13, 26, 26}, Hit{Hit::Stop{sid(5)}}}), l.hits[2]);
      EXPECT_EQ(Hit{Hit::Open{sid(5)}}, l.hits[3].hit);
    }
  }
}

// Two rows of 42 end at 38 + 84 = 122. The extra line takes 26 below them with its text 5 down,
// and the usual 8 closes the island at 156.
TEST(IslandLayoutList, MoreRowsAddALineBelow) {
  const Layout l = lay(list_view({row(1, "a"), row(2, "b")}, 2, 4), housing_place());
  const auto line = text_of(l, "+4 in Voro");
  ASSERT_TRUE(line);
  EXPECT_EQ((Rect{26, 38 + 84 + 5, 444, 16}), line->rect);
  EXPECT_EQ(38 + 84 + 26 + 8, l.height);
}

TEST(IslandLayoutDrop, TheZoneThenTheSessions) {
  Row busy = row(1, "working one");
  busy.busy = true;
  Row bare;
  bare.title = "no tile";
  struct Case {
    const char* name;
    std::uint32_t files;
    std::vector<Row> rows;
    std::optional<std::string> subtitle;
    double height;  // after the band
  };
  // With rows the height is 90 up to the first row, 40 for each row and 10 below: 140 for one and
  // 220 for three. Without rows the label above them goes too, and 80 is enough.
  const Case cases[] = {
      {"no files, no rows", 0, {}, std::nullopt, 80},
      {"one file", 1, {busy}, "1 file", 70 + 20 + 40 + 10},
      {"three rows", 3, {busy, row(2, "idle"), bare}, "3 files", 70 + 20 + 120 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flat, where the 40 pt band leaves the subtitle room beside the title.
    const Layout l = lay(View{View::Drop{c.rows, c.files}}, flat_place());
    const double band = 40;
    EXPECT_EQ(band + c.height, l.height);
    const auto texts = all<Item::Text>(l);
    EXPECT_EQ("Drop to hand over", texts.at(0).text);
    // Without files the second text, if it were the subtitle, would be wrong. The "-" stands for a
    // text that is not there, so both sides are then false.
    EXPECT_EQ(c.subtitle.has_value(), texts.at(1).text == (c.subtitle ? *c.subtitle : "-"));

    const double z = band + 2;
    ASSERT_EQ(1 + c.rows.size(), l.rows.size()) << "the drop zone is hover row 0";
    EXPECT_EQ((Rect{26, z, 444, 58}), l.rows[0]);
    EXPECT_EQ((Item::Dashed{{26, z, 444, 58}}), all<Item::Dashed>(l).at(0));
    const double tw = 8 * 18;  // "New task with them" in Title
    // The mascot and the text are centred together in the zone: (444 - 144 - 38) / 2 + 26 = 157,
    // with the text 38 further on.
    const double cx = (444 - tw - 38) / 2 + 26;
    EXPECT_EQ((Perch{{cx + 12 - 18.38235294117647, z + 29 - 18.014705882352942, 36.76470588235294, 36.76470588235294},
                     4, false}),
              *l.perch);
    EXPECT_EQ((Rect{cx + 38, z + 19, tw + 2, 20}), text_of(l, "New task with them")->rect);
    EXPECT_EQ((HitRegion{{26, z, 444, 58}, Hit{Hit::Quick{}}}), l.hits.at(0));
    EXPECT_EQ(c.rows.empty(), !text_of(l, "Or into an agent's prompt"));

    // Rows are 38 high at steps of 40 and start 90 below the band. The zone is hover row 0, so row
    // i is found at i + 1.
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const double y = band + 90 + 40.0 * static_cast<double>(i);
      EXPECT_EQ((Rect{16, y, 464, 38}), l.rows[i + 1]);
      EXPECT_EQ((Rect{58, y + 10, 412, 18}), text_of(l, c.rows[i].title)->rect) << "the same x with or without a tile";
    }
  }
}

// In the drop zone being busy is what gives a row its ring, and having a session is what gives it
// a tile and a hit. The third row has neither and still takes up its place.
TEST(IslandLayoutDrop, OnlyBusyRowsSpinAndOnlyRowsWithASessionAreHits) {
  Row busy = row(1, "working one");
  busy.busy = true;
  Row bare;
  bare.title = "no tile";
  const Layout l = lay(View{View::Drop{{busy, row(2, "idle"), bare}, 2}}, flat_place());
  const double y0 = 40 + 90;
  // The ring reaches 3 beyond the 20 pt tile: 26 - 3 = 23 and 20 + 6 = 26.
  EXPECT_EQ(std::vector<Item::Ring>{(Item::Ring{std::nullopt, {23, y0 + 6, 26, 26}, true, false})}, all<Item::Ring>(l));
  EXPECT_EQ(2u, all<Item::Agent>(l).size());
  EXPECT_EQ((Rect{26, y0 + 9, 20, 20}), all<Item::Agent>(l)[0].rect);
  // The zone, two sessions, the island.
  ASSERT_EQ(4u, l.hits.size());
  EXPECT_EQ((HitRegion{{16, y0, 464, 38}, Hit{Hit::Open{sid(1)}}}), l.hits[1]);
  EXPECT_EQ((HitRegion{{16, y0 + 40, 464, 38}, Hit{Hit::Open{sid(2)}}}), l.hits[2]);
}

}  // namespace
}  // namespace island_layout_test
