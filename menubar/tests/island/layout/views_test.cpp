// One view of every kind laid out on the test screen with a housing and on
// the same screen flat: what holds for every layout, the canvas it is drawn
// on, its JSON form, and the app's own measurer.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "menubar/island/layout/pango_measure.h"
#include "menubar/tests/island/layout/fixture.h"

namespace island_layout_test {
namespace {

using island::model::Card;
using island::model::CardBody;
using island::model::Dot;
using island::model::Row;

// Tests pick views from this list by position, the card at 3 and the list at 6, and one checks
// that there are 13. A new kind of view belongs at the end, with that number raised.
std::vector<std::pair<std::string, View>> one_of_each() {
  const Dot claude{false, sid(1), AgentKind::Claude, {217, 119, 87}, 0.5f};
  const Dot codex{true, sid(2), AgentKind::Codex, {255, 159, 10}, std::nullopt};
  const Card card{.title = "Claude Code · voro",
                  .ago = "1m",
                  .dots = {claude, codex},
                  .body = CardBody{CardBody::Permission{"Bash", std::string("rm -rf build"), risk::Risk::Destructive}},
                  .index = 1,
                  .total = 2,
                  .id = sid(2),
                  .confirm = true,
                  .keys = true,
                  .agent = AgentKind::Codex};

  // This row waits for an answer, so the list made from it has an Allow hit and the waiting pose,
  // which the JSON test looks for.
  Row asking;
  asking.approve = asking.attention = true;
  asking.id = sid(2);
  asking.agent = AgentKind::Codex;
  asking.title = "Codex · voro";
  asking.detail = "Bash · rm -rf build";
  // This row can be stopped and has a time, so it brings the hover items. It is the second row of
  // the list, and the JSON test expects group 1 for that reason.
  Row working;
  working.busy = working.stop = true;
  working.id = sid(1);
  working.agent = AgentKind::Claude;
  working.title = "Claude Code · voro";
  working.detail = "Editing layout.cpp · arrives ~10:40";
  working.time = "12m";
  working.progress = std::pair<std::uint32_t, std::uint32_t>{2, 5};

  return {
      {"hidden", View{View::Hidden{}}},
      {"rest", View{View::Rest{}}},
      {"dots", View{View::Dots{{claude, codex}, 0, 2, true}}},
      {"card", View{card}},
      {"arrived", View{View::Arrived{{sid(1)}, {AgentKind::Claude}, "Claude Code arrived · 12 min"}}},
      {"asked", View{View::Asked{"Claude Code · voro", "Shall I also update the tests?", sid(1), AgentKind::Claude}}},
      {"list", View{View::List{{asking, working}, std::string("⌃⌥N"), 1, 1}}},
      {"drop", View{View::Drop{{working}, 2}}},
      {"voice",
       View{View::Voice{"Replying to Claude Code · voro", "and the tests", std::string("Safari · docs"), 0}}},
      {"access", View{View::Access{"Talk to Voro", "To hear you, the computer will ask for the microphone."}}},
      {"recording", View{View::Recording{"0:07", "", std::string("⌃⌥L"), false}}},
      {"look", View{View::Look{"Fix the header", "To voro", "3 frames · video of 0:12"}}},
      {"note", View{View::Note{"Task sent", true}}},
  };
}

// The far edges get a tolerance of 1e-9, since adding fractions such as the mascot's can land a
// hair past the width. The near edges are compared exactly. An empty rect passes, a negative size
// does not.
bool inside(const Rect& r, double w, double h) {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= w + 1e-9 && r.y + r.h <= h + 1e-9 && r.w >= 0 && r.h >= 0;
}

// The housing is what the two side areas leave of the screen: 1512 - 660 - 660 = 192, centred at
// 756. On the flat screen the top is 958 rather than 982, so the island hangs below the 24 pt menu
// bar.
TEST(IslandLayoutViews, TheTestScreensPlaces) {
  EXPECT_EQ((Place{false, true, 192, 32, 756, 982}), housing_place());
  const Place flat = flat_place();
  EXPECT_TRUE(flat.flat);
  EXPECT_EQ(756, flat.center_x);
  EXPECT_EQ(958, flat.top);
}

// Each view is laid out on both places and with both metrics, 52 combinations. The numbers differ
// with real text widths, so what is checked here are relations between the pieces and not fixed
// positions.
TEST(IslandLayoutViews, EveryLayoutEndsWithTheWholeIslandAndKeepsItsPiecesInside) {
  const auto views = one_of_each();
  ASSERT_EQ(13u, views.size());
  const std::pair<const char*, Measure> measures[] = {{"fixed", kFixed}, {"DejaVu", pango_measure()}};
  for (const auto& [metric, measure] : measures) {
    for (const auto& [name, view] : views) {
      for (const Place& place : {housing_place(), flat_place()}) {
        SCOPED_TRACE(name + (place.flat ? " flat, " : " housing, ") + metric);
        const auto got = layout(view, place, measure);
        // Hidden has no layout anywhere; rest and dots have none on a flat place, where there is
        // no housing to sit in.
        const bool none = view.is<View::Hidden>() || (place.flat && (view.is<View::Rest>() || view.is<View::Dots>()));
        ASSERT_EQ(!none, got.has_value());
        if (!got) continue;
        const Layout& l = *got;

        ASSERT_FALSE(l.hits.empty());
        EXPECT_EQ((Rect{0, 0, l.width, l.height}), l.hits.back().rect);
        // The last hit is left out, as it is the whole island's. Written as i + 1 < size, the
        // bound does not need a subtraction on an unsigned size.
        for (std::size_t i = 0; i + 1 < l.hits.size(); ++i) {
          EXPECT_NE(Hit{Hit::Island{}}, l.hits[i].hit) << "the island's hit comes only last";
          EXPECT_TRUE(inside(l.hits[i].rect, l.width, l.height)) << "hit " << i;
        }
        for (std::size_t i = 0; i < l.items.size(); ++i) {
          const Item* item = &l.items[i];
          // A hover item is a wrapper: its group has to name an existing row, and the item inside
          // is the one whose rect is checked next.
          if (const auto* h = item->get_if<Item::Hover>()) {
            EXPECT_LT(h->group, l.rows.size()) << "a hover item names a row";
            item = h->item.get();
          }
          std::visit(
              [&](const auto& it) {
                // Variants without a rect are skipped at compile time, so a new kind of item that
                // has one is checked here without a change to the test.
                if constexpr (requires { it.rect; }) {
                  EXPECT_TRUE(inside(it.rect, l.width, l.height))
                      << "item " << i << " at " << it.rect.x << "," << it.rect.y << " " << it.rect.w << "x"
                      << it.rect.h;
                }
              },
              item->value);
        }
        for (const Rect& row : l.rows) {
          EXPECT_TRUE(inside(row, l.width, l.height));
        }
        if (l.perch && !l.perch->large) {
          EXPECT_TRUE(inside(l.perch->rect, l.width, l.height));
        }

        // The housing's band: only the bare housing and the dots stay inside it.
        const bool compact = view.is<View::Rest>() || view.is<View::Dots>();
        // The same two views that keep to the housing's height are the ones that are not lifted.
        EXPECT_EQ(!compact, l.lifted);
        if (compact) {
          EXPECT_EQ(place.height, l.height);
        }
        if (!place.flat) {
          EXPECT_GE(l.width, place.width);
        }

        // The canvas has a fixed width and the island is centred in it: at 496 wide it has (584 -
        // 496) / 2 = 44 on each side. Below the island there is at least 44 as well.
        const Canvas canvas = canvas_for(l);
        EXPECT_EQ(584, canvas.width);
        EXPECT_EQ(std::max(l.height + 44, 440.0), canvas.height);
        EXPECT_EQ((584 - l.width) / 2, canvas.left);
        EXPECT_LE(l.width, 584) << "the island fits its canvas";
      }
    }
  }
}

TEST(IslandLayoutViews, TheCanvasGrowsOnlyPast396High) {
  Layout l;
  l.width = 496;
  struct Case {
    double height, canvas;
  };
  // The canvas is 44 higher than the island but no lower than 440, so 396 + 44 = 440 is the last
  // height that fits without growing. 397 gives 441, which checks the step right at the limit.
  for (const Case c : {Case{32, 440}, Case{396, 440}, Case{397, 441}, Case{600, 644}}) {
    l.height = c.height;
    EXPECT_EQ((Canvas{584, c.canvas, 44}), canvas_for(l)) << c.height;
  }
}

// The list is used because it has the most to carry over: header, buttons, hover items, rows and a
// mascot. Sizes of the arrays are compared with the layout, and a few entries are then read in
// full.
TEST(IslandLayoutViews, TheJsonFormCarriesEveryPartOfTheLayout) {
  const auto views = one_of_each();
  const Layout list = lay(views[6].second, housing_place());
  const nlohmann::ordered_json j = to_json(list);
  EXPECT_EQ(496, j["width"]);
  EXPECT_EQ(list.height, j["height"].get<double>());
  EXPECT_EQ(24, j["radius"]);
  EXPECT_EQ(true, j["lifted"]);
  EXPECT_EQ(list.items.size(), j["items"].size());
  EXPECT_EQ(list.hits.size(), j["hits"].size());
  EXPECT_EQ(list.rows.size(), j["rows"].size());
  EXPECT_EQ((nlohmann::ordered_json{584, 440, 44}), (nlohmann::ordered_json{j["canvas"]["width"], j["canvas"]["height"],
                                                                            j["canvas"]["left"]}));

  const auto& first = j["items"][0];
  EXPECT_EQ("Text", first["kind"]);
  EXPECT_EQ("1 at sea", first["text"]);
  // The title starts at 52 beside the header's mascot and is 8 characters of 7 plus 2 wide, which
  // is 58.
  EXPECT_EQ((nlohmann::ordered_json{52, 7, 58, 18}), first["rect"]);
  EXPECT_EQ("Heading", first["font"]);
  EXPECT_EQ("Primary", first["ink"]);
  EXPECT_EQ("Left", first["align"]);

  // The loop would pass on a list without hover items, so the flag makes sure that at least one
  // was found.
  bool hover_seen = false;
  for (const auto& item : j["items"])
    if (item["kind"] == "Hover") {
      hover_seen = true;
      EXPECT_TRUE(item["item"].contains("kind"));
      EXPECT_EQ(1, item["group"]);
    }
  EXPECT_TRUE(hover_seen);
  // The header's two symbols take the first two places, so index 2 is the Allow button of the
  // waiting row.
  EXPECT_EQ((nlohmann::ordered_json{{"kind", "Answer"}, {"allow", true}, {"id", sid(2).text()}}), j["hits"][2]["hit"]);
  EXPECT_EQ("Island", j["hits"].back()["hit"]["kind"]);
  EXPECT_EQ(2, j["perch"]["pose"]);

  // A lone 0xFF is never valid UTF-8, and nlohmann's dump throws on such a string by default. The
  // byte therefore has to be replaced by U+FFFD, the three bytes EF BF BD, before the text goes
  // into the JSON value.
  const nlohmann::ordered_json note = to_json(lay(View{View::Note{"bad \xff byte", false}}, flat_place()));
  EXPECT_TRUE(note["perch"].is_null());
  EXPECT_NO_THROW((void)note.dump()) << "a text that is not UTF-8 is sanitized";
  EXPECT_EQ("bad \xEF\xBF\xBD byte", note["items"][0]["text"]);
}

// A thread's language, set for one test and cleared even when it fails.
struct Language {
  // The override belongs to the calling thread, so the layout under test has to run on the same
  // thread as this object.
  explicit Language(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~Language() { i18n::clear_thread_override(); }
};

TEST(IslandLayoutViews, TextsOfItsOwnAreTranslatedBeforeTheyAreMeasured) {
  // It needs a name: a temporary would be destroyed at the end of this statement and clear the
  // language before the first layout.
  const Language pt(i18n::Lang::PtBr);
  const Layout drop = lay(View{View::Drop{{}, 3}}, flat_place());
  const auto title = text_of(drop, "Solte para entregar");
  ASSERT_TRUE(title);
  // The box fits the translated text: 19 characters of 7 plus 2 are 135. Measured before
  // translation, the 17 characters of "Drop to hand over" would have given 121.
  EXPECT_EQ(fixed("Solte para entregar", Font::Heading) + 2, title->rect.w);
  const auto subtitle = text_of(drop, "3 arquivos");
  ASSERT_TRUE(subtitle);
  // The subtitle starts 7 after the measured title, without its spare 2: 26 + 133 + 7 = 166. It
  // shifts with the length of the translation.
  EXPECT_EQ(26 + title->rect.w - 2 + 7, subtitle->rect.x);

  const Layout list = lay(View{View::List{{}, std::nullopt, 0, 0}}, housing_place());
  EXPECT_TRUE(text_of(list, "Voro")) << "the product's name is never translated";
  // One row is enough to turn the title from the product's name into the text for being in port,
  // which is translated.
  const Layout port = lay(View{View::List{{island::model::Row{.title = "a"}}, std::nullopt, 0, 0}}, housing_place());
  EXPECT_TRUE(text_of(port, "no porto"));
}

TEST(IslandPangoMeasure, WholePointsInDejaVu) {
  const Measure measure = pango_measure();
  EXPECT_EQ(0, measure("", Font::Body));
  // The loop runs through the five fonts by their numeric value. The bounds are loose because the
  // exact widths depend on the font installed; that they are whole numbers does not.
  for (int f = 0; f < 5; ++f) {
    const double w = measure("Allow", Font(f));
    EXPECT_GT(w, 10) << f;
    EXPECT_LT(w, 80) << f;
    EXPECT_EQ(std::ceil(w), w) << f;
  }
  EXPECT_LT(measure("Allow", Font::Caption), measure("Allow", Font::Title));
  EXPECT_LT(measure("Allow", Font::Body), measure("Allow Allow", Font::Body));
  // Monospaced: every character the same advance.
  EXPECT_NEAR(measure("iiiiiiiiii", Font::Mono), measure("WWWWWWWWWW", Font::Mono), 1);
  // A text that is not UTF-8 must still get a usable width, since one bad number would spread into
  // each position computed from it.
  const double bad = measure("bad \xff byte", Font::Body);
  EXPECT_TRUE(std::isfinite(bad));
  EXPECT_GT(bad, measure("bad byte", Font::Body));

  // A card laid out with it keeps its buttons apart.
  const Layout l = lay(one_of_each()[3].second, housing_place(), measure);
  const auto deny = button_of(l, "Deny");
  const auto allow = button_of(l, "Allow");
  ASSERT_TRUE(deny && allow);
  EXPECT_LT(deny->rect.x + deny->rect.w, allow->rect.x);
}

}  // namespace
}  // namespace island_layout_test
