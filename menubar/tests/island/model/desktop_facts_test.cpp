// The desktop facts' JSON form, as the headless platform's fixture and
// control lines give them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "menubar/island/model/view.h"
#include "menubar/platform/desktop_facts.h"

namespace {

using Json = nlohmann::ordered_json;

// The second half reuses the facts filled by the first, so its checks rest on the values the
// fixture left behind.
TEST(DesktopFacts, AFixtureGivesTheHousingScreenAndItsNeighbours) {
  platform::DesktopFacts facts;
  auto applied = platform::apply_desktop_json(facts, Json::parse(R"({
    "screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 0, 1512, 958], "top_inset": 32,
                 "aux_left": 660, "aux_right": 660, "scale": 2}],
    "pointer": [700, 900],
    "status_windows": [{"layer": 25, "x": 894, "y": 0, "width": 30}],
    "front_app": {"bundle": "org.gnome.Terminal", "executable": "/usr/bin/gnome-terminal"},
    "session": {"locked": true},
    "reduce_motion": true
  })"));
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ((std::vector{platform::housing_screen()}), facts.desktop.screens);
  // The fixture has no "main" key, yet the index comes out as 0, the one screen listed.
  EXPECT_EQ(0u, facts.desktop.main);
  EXPECT_EQ((island::Point{700, 900}), facts.desktop.pointer);
  EXPECT_EQ("/usr/bin/gnome-terminal", facts.front->executable);
  // The session object names only "locked", so the second flag is expected to stay false.
  EXPECT_EQ((island::SessionState{true, false}), facts.session);
  EXPECT_TRUE(facts.reduce_motion);
  EXPECT_FALSE(facts.increase_contrast);
  auto place = island::place_for(island::model::View{island::model::View::Dots{}}, facts.desktop);
  ASSERT_TRUE(place);
  // The right-hand area is 660 wide and so starts at 1512 - 660 = 852; the item at 894 leaves just
  // 42 points before it.
  EXPECT_FALSE(place->room) << "the status item at 894";

  // A later line changes only what it names.
  ASSERT_TRUE(platform::apply_desktop_json(facts, Json::parse(R"({"status_windows": null, "session": {"locked": false}})")));
  // An explicit null clears the window list, while a key left out, like "screens" here, keeps its
  // earlier value.
  EXPECT_FALSE(facts.desktop.windows);
  EXPECT_FALSE(facts.session.locked);
  EXPECT_EQ(1u, facts.desktop.screens.size());
}

TEST(DesktopFacts, AWrongValueNamesItsKeyAndChangesNothing) {
  // Messages are compared whole, so rewording one in the parser means changing it here too.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "\"desktop\" is an object"},
      {R"({"screens": {}})", "\"screens\" is a list"},
      {R"({"screens": [{"frame": [0, 0, 10]}]})", "\"screens\": \"frame\" is [x, y, width, height]"},
      {R"({"screens": [{"visible": [0, 0, 1, 1]}]})", "\"screens\": a screen has a \"frame\""},
      {R"({"main": 3})", "\"main\" is the index of a screen, or null"},
      {R"({"pointer": [1]})", "\"pointer\" is [x, y]"},
      {R"({"status_windows": [{"x": "894"}]})", "\"x\" is a number"},
      {R"({"session": {"locked": 1}})", "\"locked\" is true or false"},
      {R"({"pointer": [5, 5], "reduce_motion": "yes"})", "\"reduce_motion\" is true or false"},
  };
  for (const auto& [json, error] : cases) {
    SCOPED_TRACE(json);
    platform::DesktopFacts facts;
    // With one screen present, index 3 in the "main" case is out of range, and a wrongly replaced
    // list would show in the size check below.
    facts.desktop.screens = {platform::housing_screen()};
    facts.desktop.main = 0;
    auto applied = platform::apply_desktop_json(facts, Json::parse(json));
    ASSERT_FALSE(applied);
    EXPECT_EQ(error, applied.error().text());
    // The last case tests this hardest: its valid pointer [5, 5] comes before the bad
    // "reduce_motion", and must still not be applied.
    EXPECT_EQ((island::Point{0, 0}), facts.desktop.pointer);
    EXPECT_EQ(1u, facts.desktop.screens.size());
  }
}

}  // namespace
