// Window tree nodes: what is dropped, the short role of each element and
// which of its texts become the label and the value.
#include "core/window/node.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using window::WindowNode;

// Malformed JSON throws inside Json::parse, so an empty optional from this helper means
// node_from_json itself dropped the element.
std::optional<WindowNode> node(const char* json) { return window::node_from_json(Json::parse(json)); }

// Window controls are recognised by their sub, not by their role: a plain AXButton is kept, while
// the same role with one of the four close, zoom, minimize or full screen subs gives no node. The
// first entry also holds an ordinary button, which must not be handed up in place of its dropped
// parent.
TEST(WindowNodes, ChromeIsDroppedWithEverythingBelowIt) {
  for (const char* dropped : {R"({"role":"AXScrollBar","c":[{"role":"AXButton"}]})", R"({"role":"AXMenuBar"})",
                              R"({"role":"AXGrowArea"})", R"({"role":"AXSplitter"})", R"({"role":"AXValueIndicator"})",
                              R"({"role":"AXButton","sub":"AXCloseButton"})", R"({"role":"AXButton","sub":"AXZoomButton"})",
                              R"({"role":"AXButton","sub":"AXMinimizeButton"})",
                              R"({"role":"AXButton","sub":"AXFullScreenButton"})"}) {
    EXPECT_FALSE(node(dropped)) << dropped;
  }
  // Three children go in and two come out: the scroll bar vanishes, so the button that was second
  // in the JSON moves to index 0 and the bare number 5 to index 1. Source order is kept among the
  // survivors.
  auto parent = node(R"({"role":"AXGroup","c":[{"role":"AXScrollBar"},{"role":"AXButton","title":"OK"},5]})");
  ASSERT_TRUE(parent);
  // A child that is no object is still an element, of no known role.
  ASSERT_EQ(2u, parent->children.size());
  EXPECT_EQ("Button", parent->children[0].role);
  EXPECT_EQ("OK", parent->children[0].label);
  EXPECT_EQ("Other", parent->children[1].role);
}

// Rows that share a role pin down precedence. A dialog sub turns an AXGroup into a Sheet but
// leaves AXWindow a Window and AXButton a Button, so the role is settled first there. An unknown
// sub such as X falls back to the plain role, and matching is case-sensitive: axbutton is Other.
TEST(WindowNodes, ShortRolesByTheFirstMatchingRow) {
  const std::vector<std::tuple<const char*, const char*, const char*>> roles = {
      {"AXRow", "", "Cell"}, {"AXLink", "", "Link"}, {"AXImage", "", "Image"}, {"AXSheet", "", "Sheet"},
      {"AXButton", "", "Button"}, {"AXSlider", "", "Slider"}, {"AXHeading", "", "Heading"},
      {"AXComboBox", "", "TextField"}, {"AXTextArea", "", "TextArea"}, {"AXCheckBox", "AXSwitch", "Switch"},
      {"AXCheckBox", "AXToggle", "Toggle"}, {"AXCheckBox", "", "CheckBox"}, {"AXMenuItem", "", "MenuItem"},
      {"AXColorWell", "", "Button"}, {"AXTextField", "AXSearchField", "SearchField"},
      {"AXTextField", "AXSecureTextField", "SecureTextField"}, {"AXTextField", "X", "TextField"},
      {"AXMenuButton", "", "PopUpButton"}, {"AXStaticText", "", "StaticText"}, {"AXPopUpButton", "", "PopUpButton"},
      {"AXRadioButton", "AXTabButton", "Tab"}, {"AXRadioButton", "", "RadioButton"},
      {"AXDisclosureTriangle", "", "Button"}, {"AXWindow", "", "Window"}, {"AXWindow", "AXDialog", "Window"},
      {"AXButton", "AXDialog", "Button"}, {"AXGroup", "AXDialog", "Sheet"}, {"AXGroup", "AXSystemDialog", "Sheet"},
      {"AXBusyIndicator", "", "ProgressIndicator"}, {"AXProgressIndicator", "", "ProgressIndicator"},
      {"AXGroup", "", "Other"}, {"", "", "Other"}, {"axbutton", "", "Other"},
  };
  for (const auto& [role, sub, want] : roles) {
    // A list of pairs that each start with a string becomes a JSON object here, not an array. An
    // empty sub is written as "" rather than left out.
    Json element = {{"role", role}, {"sub", sub}};
    auto got = window::node_from_json(element);
    ASSERT_TRUE(got) << role;
    EXPECT_EQ(want, got->role) << role << " " << sub;
  }
}

// A check box puts its state in checked and leaves value empty. True and the integer 1 count as
// checked, but the float 1.0 doesn't, and without a value the state stays unknown. Static text
// uses its value as the label when it has no better text, and never repeats it as a value.
TEST(WindowNodes, LabelsValuesAndChecks) {
  struct Case {
    const char* json;
    const char* label;
    // These two are optional so that a row can tell "no value" from an empty text, and "state
    // unknown" from unchecked. The label has no such third state: without a usable text it is "".
    std::optional<std::string> value;
    std::optional<bool> checked;
  };
  const std::vector<Case> cases = {
      {R"({"role":"AXCheckBox","title":"Wrap","value":true})", "Wrap", std::nullopt, true},
      {R"({"role":"AXCheckBox","value":0})", "", std::nullopt, false},
      {R"({"role":"AXCheckBox","value":1})", "", std::nullopt, true},
      {R"({"role":"AXCheckBox","value":1.0})", "", std::nullopt, false},
      {R"({"role":"AXCheckBox"})", "", std::nullopt, std::nullopt},
      {R"({"role":"AXStaticText","value":"Saved"})", "Saved", std::nullopt, std::nullopt},
      {R"({"role":"AXStaticText","desc":"Status","value":"Saved"})", "Status", std::nullopt, std::nullopt},
      {R"({"role":"AXTextField","title":"","ph":"Search","value":"cats"})", "Search", "cats", std::nullopt},
      {R"({"role":"AXTextField","title":"Name","ph":"Search"})", "Name", std::nullopt, std::nullopt},
      {R"({"role":"AXButton","title":"   ","desc":"Close tab"})", "Close tab", std::nullopt, std::nullopt},
      {R"({"role":"AXSlider","title":"Volume","value":0.5})", "Volume", "0.5", std::nullopt},
      {R"({"role":"AXButton","title":"  Go  ","ph":"never"})", "Go", std::nullopt, std::nullopt},
      {R"({"role":"AXButton","title":["x"],"desc":{"a":1}})", "", std::nullopt, std::nullopt},
  };
  // The JSON is streamed into each message because the rows have no names; it is what identifies
  // the failing one.
  for (const Case& c : cases) {
    auto got = node(c.json);
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(c.label, got->label) << c.json;
    EXPECT_EQ(c.value, got->value) << c.json;
    EXPECT_EQ(c.checked, got->checked) << c.json;
  }
}

TEST(WindowNodes, FrameIdEnabledAndScroll) {
  // Coordinates are taken from JSON numbers only: the text "10" is not converted and x stays 0,
  // while negative and fractional numbers pass through. The id is trimmed like the other texts.
  auto got = node(R"({"role":"AXScrollArea","id":" list ","x":"10","y":-4,"w":12.5,"h":3,"en":false})");
  ASSERT_TRUE(got);
  EXPECT_EQ(0.0f, got->x);
  EXPECT_EQ(-4.0f, got->y);
  EXPECT_EQ(12.5f, got->w);
  EXPECT_EQ(3.0f, got->h);
  EXPECT_EQ("list", got->id);
  EXPECT_EQ(false, got->enabled);
  EXPECT_TRUE(got->scroll);
  // The integer 1 in en is not read as true, unlike a check box value, where 1 does mean checked.
  auto plain = node(R"({"role":"AXGroup","en":1})");
  EXPECT_FALSE(plain->enabled);
  EXPECT_FALSE(plain->scroll);
  EXPECT_FALSE(node("[1]") == std::nullopt);  // not an object: an Other without texts
}

// Numbers keep their JSON spelling, so the float 1.0 gives "1.0" and the integer 1 gives "1".
// Booleans become "1" and "0", which makes true and the integer 1 look alike in the text.
TEST(WindowNodes, NodeTextOfEachKind) {
  const Json e = Json::parse(R"({"s":"  a ","b":"  ","n":1,"f":1.0,"t":true,"x":false,"z":null,"l":[]})");
  EXPECT_EQ("a", window::node_text(e, "s"));
  EXPECT_EQ("1", window::node_text(e, "n"));
  EXPECT_EQ("1.0", window::node_text(e, "f"));
  EXPECT_EQ("1", window::node_text(e, "t"));
  EXPECT_EQ("0", window::node_text(e, "x"));
  // A text of blanks counts as missing once trimmed, just like null, an array or an absent key.
  for (const char* none : {"b", "z", "l", "absent"}) EXPECT_FALSE(window::node_text(e, none)) << none;
}

}  // namespace
