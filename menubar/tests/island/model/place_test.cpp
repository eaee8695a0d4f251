// Where the island hangs, what a screen reader says for it, which views
// share a subject, and when the product's own app is in front.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "menubar/island/model/island.h"
#include "menubar/island/model/place.h"
#include "menubar/tests/island/model/sessions.h"

namespace {

using namespace island_test;
using island::Desktop;
using island::Place;
using island::Screen;
using island::StatusWindow;
using island::model::View;

// The 14-inch housing screen: 1512 × 982 at (0, 0), inset 32, free areas of
// 660 on each side; the menu bar 24 high.
Screen housing() { return Screen{{0, 0, 1512, 982}, {0, 0, 1512, 958}, 32, 660, 660, 2}; }
// Coordinates grow upwards from the bottom left, so with the origin at 0 the visible height is
// also where the visible frame ends. Zero inset and zero side areas are what make the screen flat.
Screen flat(double visible_top) { return Screen{{0, 0, 1512, 982}, {0, 0, 1512, visible_top}, 0, 0, 0, 1}; }

TEST(IslandPlace, AHousingScreenAndAFlatOne) {
  struct Case {
    const char* name;
    Screen screen;
    Place place;
  };
  // The housing's width is what the side areas leave: 1512 - 660 - 660 = 192. Areas of 756 each
  // leave 0, so that screen counts as flat despite its inset. A flat place hangs from the visible
  // top; where that reaches the screen's top, 24 is taken off, 982 - 24 = 958. The second screen's
  // centre includes its origin: 1512 + 1920 / 2 = 2472.
  const Case cases[] = {
      {"housing", housing(), {false, true, 192, 32, 756, 982}},
      {"flat, a menu bar ending at 958", flat(958), {true, true, 0, 0, 756, 958}},
      {"flat, the visible frame reaching the top", flat(982), {true, true, 0, 0, 756, 958}},
      {"an inset but no room between the areas", Screen{{0, 0, 1512, 982}, {0, 0, 1512, 950}, 32, 756, 756, 2},
       {true, true, 0, 0, 756, 950}},
      {"a second screen to the right", Screen{{1512, 0, 1920, 1080}, {1512, 0, 1920, 1055}, 0, 0, 0, 1},
       {true, true, 0, 0, 2472, 1055}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.place, island::place_on(c.screen));
  }
}

TEST(IslandPlace, StatusItemsCloseBesideTheHousingLeaveNoRoom) {
  struct Case {
    // No value means that the list could not be read, which is treated like an empty one: there is
    // room.
    const char* name;
    std::optional<std::vector<StatusWindow>> windows;
    bool room;
  };
  // The arguments run x, width, y, layer, unlike the fields of StatusWindow. The defaults describe
  // an item that counts, so a row spells out only what makes it different.
  auto item = [](double x, double w, double y = 0, std::int64_t layer = 25) {
    return StatusWindow{layer, x, y, w};
  };
  // The housing covers 660 to 852 and needs 58 free on either side. An item at 894 leaves 894 -
  // 852 = 42, one at 910 leaves exactly 58. On the left, 560 + 42 = 602 leaves 58 and 560 + 43 =
  // 603 leaves 57.
  const Case cases[] = {
      {"no windows", std::vector<StatusWindow>{}, true},
      {"the list is unavailable", std::nullopt, true},
      {"an item at 894", std::vector{item(894, 30)}, false},
      {"an item at 910", std::vector{item(910, 30)}, true},
      {"an item behind the housing", std::vector{item(700, 100)}, true},
      {"an item ending 58 left of the housing", std::vector{item(560, 42)}, true},
      {"an item ending 57 left of it", std::vector{item(560, 43)}, false},
      {"an item on another screen's top", std::vector{item(894, 30, 1)}, true},
      {"another layer", std::vector{item(894, 30, 0, 0)}, true},
      {"bounds without a width", std::vector{StatusWindow{25, 894, 0, std::nullopt}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop d{{housing()}, 0, {100, 100}, c.windows};
    auto dots = island::place_for(View{View::Dots{}}, d);
    ASSERT_TRUE(dots);
    EXPECT_EQ(c.room, dots->room);
    // Lack of room is reported in the flag alone; the place stays centred on the housing.
    EXPECT_EQ(756, dots->center_x);
  }
}

TEST(IslandPlace, ViewsOfTheHousingNeedOneAndOthersFollowThePointer) {
  Desktop d{{flat(958), housing()}, 0, {100, 100}, std::nullopt};
  // Moves the housing screen to the right of the flat one, the visible frame along with it, so the
  // pointer at (100, 100) is on the flat screen only.
  d.screens[1].frame.x = 1512;
  d.screens[1].visible.x = 1512;
  EXPECT_EQ(std::nullopt, island::place_for(View{View::Hidden{}}, d));
  // Rest goes to the housing screen although the pointer is on the other one.
  auto rest = island::place_for(View{View::Rest{}}, d);
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->flat);
  EXPECT_EQ(1512 + 756, rest->center_x);
  auto note = island::place_for(View{View::Note{"Saved", true}}, d);
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->flat) << "the pointer is on the flat screen";
  d.pointer = {3024, 982};  // the housing screen's top right corner: edges count
  EXPECT_FALSE(island::place_for(View{View::Note{}}, d)->flat);
  d.pointer = {-5, -5};
  EXPECT_TRUE(island::place_for(View{View::Note{}}, d)->flat) << "off every screen: the main one";
  // The pointer is still off every screen, so without a main screen there is nothing left to fall
  // back on.
  d.main.reset();
  EXPECT_EQ(std::nullopt, island::place_for(View{View::Note{}}, d));

  Desktop no_housing{{flat(958)}, 0, {0, 0}, std::nullopt};
  EXPECT_EQ(std::nullopt, island::notch_screen(no_housing));
  // These views do not move to the flat screen when no housing exists; they get no place at all.
  for (View v : {View{View::Rest{}}, View{View::Dots{}}, View{View::List{}}, View{View::Drop{}}}) {
    EXPECT_EQ(std::nullopt, island::place_for(v, no_housing)) << island::model::name(v);
  }
}

TEST(IslandDescribe, SaysWhatTheIslandShows) {
  i18n::set_thread_override(i18n::Lang::En);
  island::model::Card card;
  card.title = "s1 · app";
  card.body.value = island::model::CardBody::Permission{"Wants to run", "rm -rf build", risk::Risk::Destructive};
  // With the keys on, the card's sentence ends with both shortcuts, so a listener learns how to
  // answer.
  card.keys = true;
  // The number spoken for dots is the third field, and the flag after it adds that someone is
  // waiting. For a recording the last flag replaces the running time with the text for putting the
  // task together.
  const std::pair<View, const char*> cases[] = {
      {View{View::Hidden{}}, ""},
      {View{View::Rest{}}, "Voro"},
      {View{View::Dots{{}, 0, 2, false}}, "Voro: 2 in progress"},
      {View{View::Dots{{}, 0, 3, true}}, "Voro: someone needs you; 3 in progress"},
      {View{card},
       "s1 · app, Wants to run rm -rf build. Allow: Control Option Return. Deny: Control Option Delete"},
      {View{View::Asked{"s1 · app", "Push it?", id_of(1), proto::AgentKind::Claude}}, "s1 · app: Push it?"},
      {View{View::List{std::vector<island::model::Row>(3), {}, 0, 0}}, "3 agents"},
      {View{View::Drop{{}, 4}}, "Drop 4 files: a new task, or an agent"},
      {View{View::Recording{"00:07", "", {}, false}}, "Recording the screen, 00:07"},
      {View{View::Recording{"", "", {}, true}}, "Putting the recording's task together"},
      {View{View::Note{"Saved", true}}, "Saved"},
  };
  for (const auto& [view, text] : cases) EXPECT_EQ(text, island::describe(view)) << island::model::name(view);

  // The same view is described again in another language, which shows that the wording is looked
  // up at each call.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ("Voro: 2 en curso", island::describe(View{View::Dots{{}, 0, 2, false}}));
  // This test has no fixture to undo the override, and tests run later on the same thread would
  // otherwise read Spanish.
  i18n::clear_thread_override();
}

TEST(IslandSameSubject, ComparesBySubjectNotByContent) {
  auto list = [](std::size_t rows) { return View{View::List{std::vector<island::model::Row>(rows), {}, 0, 0}}; };
  // Without waiting the body keeps its default, which stands for a question. The two kinds can
  // then be compared under one session id.
  auto card = [](std::uint8_t n, bool waiting) {
    island::model::Card c;
    c.id = id_of(n);
    if (waiting) c.body.value = island::model::CardBody::Waiting{"x"};
    return View{c};
  };
  struct Case {
    const char* name;
    View a, b;
    bool same;
  };
  // Hidden has no subject and so does not even match itself. Row counts do not matter between two
  // filled lists, but an empty list differs from a filled one. Cards compare by session and kind
  // of body, arrivals by their ids in order, and access views by title with the text left out.
  const Case cases[] = {
      {"two hidden", View{View::Hidden{}}, View{View::Hidden{}}, false},
      {"dots of any count", View{View::Dots{{}, 0, 2, false}}, View{View::Dots{{}, 0, 5, true}}, true},
      {"lists of 3 and 5", list(3), list(5), true},
      {"lists of 0 and 2", list(0), list(2), false},
      {"dots and rest", View{View::Dots{}}, View{View::Rest{}}, false},
      {"cards of one session", card(1, false), card(1, false), true},
      {"cards of two", card(1, false), card(2, false), false},
      {"a question and a wait", card(1, false), card(1, true), false},
      {"arrivals in another order", View{View::Arrived{{id_of(1), id_of(2)}, {}, "2"}},
       View{View::Arrived{{id_of(2), id_of(1)}, {}, "2"}}, false},
      {"voice phases", View{View::Voice{"", "", {}, 0}}, View{View::Voice{"", "", {}, 1}}, false},
      {"access titles", View{View::Access{"Talk to Voro", "a"}}, View{View::Access{"Talk to Voro", "b"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.same, island::same_subject(c.a, c.b));
  }
}

TEST(IslandFront, TheProductsOwnAppIsInFront) {
  const std::string own = "/Applications/X.app/Contents/MacOS/voro-menubar";
  struct Case {
    const char* name;
    std::optional<island::FrontApp> front;
    std::string own;
    bool in_front;
  };
  // Either the identifier matches, or the front executable is voro-app in the same folder as our
  // own. The name alone is not enough, as the copy under /opt shows. With our own path unknown
  // there is no folder to compare, and "/voro-app" must not match by accident.
  const Case cases[] = {
      {"voro-app beside us", island::FrontApp{"", "/Applications/X.app/Contents/MacOS/voro-app"}, own, true},
      {"by identifier", island::FrontApp{"com.voro.app", std::nullopt}, own, true},
      {"another app", island::FrontApp{"org.gnome.Terminal", "/usr/bin/gnome-terminal"}, own, false},
      {"voro-app elsewhere", island::FrontApp{"", "/opt/voro-app"}, own, false},
      {"no front app", std::nullopt, own, false},
      {"no executable", island::FrontApp{"x", std::nullopt}, own, false},
      {"our path unknown", island::FrontApp{"", "/voro-app"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in_front, island::voro_in_front(c.front, c.own));
  }
}

}  // namespace
