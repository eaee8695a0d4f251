// Reading window tool calls: each tool's arguments into its action, the
// target grammar shared with the device tools, and the key chords with
// their macOS key codes.
#include "core/window/action.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/window_keys.h"

namespace {

using window::WindowToolAction;
using Json = nlohmann::ordered_json;
using A = WindowToolAction;

Result<WindowToolAction> parse(const char* tool, const char* args) {
  return WindowToolAction::parse(tool, Json::parse(args));
}

struct Good {
  const char* tool;
  const char* args;
  A::Variant want;
};

TEST(WindowToolArgs, CallsReadIntoTheirActions) {
  using tree::Id;
  using tree::Point;
  using tree::Ref;
  using tree::Text;
  const std::vector<Good> cases = {
      {"voro_window_list", R"({"request":"  fix the build ","app":"Xcode"})", A::List{"fix the build", "Xcode"}},
      {"voro_window_list", R"({"request":"   ","app":7})", A::List{std::nullopt, "7"}},
      {"voro_window_click", R"({"target":"  @W12  "})", A::Click{Ref{12}, false, false}},
      {"voro_window_click", R"({"target":"@w+7","double":"true","right":true})", A::Click{Ref{7}, true, true}},
      {"voro_window_click", R"({"target":"id:","double":"TRUE"})", A::Click{Id{""}, false, false}},
      {"voro_window_click", R"({"target":"10, 20.5"})", A::Click{Point{10, 20.5f}, false, false}},
      {"voro_window_click", R"({"target":"-1.5e1,+2."})", A::Click{Point{-15, 2}, false, false}},
      {"voro_window_click", R"({"target":"0x10,5"})", A::Click{Text{"0x10,5"}, false, false}},
      {"voro_window_click", R"({"target":"inf,nan"})", A::Click{Text{"inf,nan"}, false, false}},
      {"voro_window_click", R"({"target":"Save, Close"})", A::Click{Text{"Save, Close"}, false, false}},
      {"voro_window_click", R"({"target":"\"OK\""})", A::Click{Text{"OK"}, false, false}},
      {"voro_window_click", R"({"target":true})", A::Click{Text{"true"}, false, false}},
      {"click", R"({"target":"@w3"})", A::Click{Ref{3}, false, false}},
      {"voro_window_fill", R"({"fields":[{"target":"@w1","value":0},{"target":"Name","value":"  two  "},{"target":"x","value":""},{"target":"y","value":false}],"submit":true})",
       A::Fill{{{Ref{1}, "0"}, {Text{"Name"}, "  two  "}, {Text{"x"}, ""}, {Text{"y"}, "false"}}, false, true}},
      {"voro_window_scroll", R"({"direction":"  Down ","within":"@w4","until":"End"})",
       A::Scroll{window::ScrollDirection::Down, 4, "End"}},
      {"voro_window_snapshot", R"({"text":["", "  Done", 3]})",
       A::Snapshot{window::SnapshotWait{{"Done"}, std::nullopt, 5000}, std::nullopt, std::nullopt, false}},
      {"voro_window_snapshot", R"({"gone":"Loading","find":"a","scope":"@w2","all":true})",
       A::Snapshot{window::SnapshotWait{{}, "Loading", 5000}, "a", 2, true}},
      {"voro_window_snapshot", R"({})", A::Snapshot{}},
      {"voro_window_press", R"({"keys":"Meta+B Enter"})", A::Press{{{{"cmd"}, 11}, {{}, 36}}}},
      {"voro_window_press", R"({"keys":"ctrl+Shift+a  Tab"})", A::Press{{{{"ctrl", "shift"}, 0}, {{}, 48}}}},
      {"voro_window_screenshot", R"({"target":"@w9"})", A::Screenshot{9}},
      {"voro_window_screenshot", R"([])", A::Screenshot{}},
  };
  for (const Good& c : cases) {
    Result<WindowToolAction> got = parse(c.tool, c.args);
    ASSERT_TRUE(got) << c.tool << " " << c.args << ": " << got.error().text();
    EXPECT_TRUE(got->action == c.want) << c.tool << " " << c.args;
  }
}

TEST(WindowToolArgs, TheFirstProblemIsTheWholeAnswer) {
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"voro_window_click", R"({"target":"   "})", "target is required: @wN, visible text, id:xyz or x,y"},
      {"voro_window_click", R"({})", "target is required: @wN, visible text, id:xyz or x,y"},
      {"voro_window_click", R"({"target":"@w-1"})", "@w-1 is not a ref; use @wN from a snapshot"},
      {"voro_window_click", R"({"target":"@w"})", "@w is not a ref; use @wN from a snapshot"},
      {"voro_window_click", R"({"target":"@w+"})", "@w+ is not a ref; use @wN from a snapshot"},
      {"voro_window_click", R"({"target":"@w4294967296"})", "@w4294967296 is not a ref; use @wN from a snapshot"},
      {"voro_window_fill", R"({"fields":[]})", "fields is required: [{target, value}]"},
      {"voro_window_fill", R"({"fields":"x"})", "fields is required: [{target, value}]"},
      {"voro_window_fill", R"({"fields":[{"target":"a","value":null}]})", "each field needs a value"},
      {"voro_window_fill", R"({"fields":[{"value":"1"}]})", "each field needs a target"},
      {"voro_window_fill", R"({"fields":[{"target":"a","value":"1"},{"target":"@wx","value":"1"}]})",
       "@wx is not a ref; use @wN from a snapshot"},
      {"voro_window_scroll", R"({})", "direction is required: up, down, left or right"},
      {"voro_window_scroll", R"({"direction":"North"})", "direction \"north\" does not exist; use up, down, left or right"},
      {"voro_window_scroll", R"({"direction":"up","within":"OK"})", "within must be an @wN ref from a snapshot"},
      {"voro_window_snapshot", R"({"scope":"10,10"})", "scope must be an @wN ref from a snapshot"},
      {"voro_window_press", R"({"keys":" "})", "keys is required"},
      {"voro_window_press", R"({"keys":"Hyper+a"})", "modifier \"Hyper\" does not exist; use Meta, Control, Shift or Alt"},
      {"voro_window_press", R"({"keys":"Meta+F13"})",
       "key \"F13\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter"},
      {"voro_window_press", R"({"keys":"Enter ++"})", "empty key"},
      {"voro_window_screenshot", R"({"target":"Save"})", "target must be an @wN ref from a snapshot"},
      {"voro_window_zoom", R"({})", "voro_window_zoom does not exist"},
      {"voro_window_", R"({})", "voro_window_ does not exist"},
      {"Click", R"({})", "voro_window_Click does not exist"},
  };
  for (const auto& [tool, args, message] : cases) {
    Result<WindowToolAction> got = parse(tool, args);
    ASSERT_FALSE(got) << tool << " " << args;
    EXPECT_EQ(message, got.error().text()) << tool << " " << args;
  }
}

TEST(WindowToolArgs, TextAndFlagArguments) {
  const Json args = Json::parse(R"({"s":"  a b ","t":true,"n":1.5,"i":-3,"z":null,"l":[1],"o":{},"b":"  ","f":"True"})");
  EXPECT_EQ("a b", window::text_arg(args, "s"));
  EXPECT_EQ("true", window::text_arg(args, "t"));
  EXPECT_EQ("1.5", window::text_arg(args, "n"));
  EXPECT_EQ("-3", window::text_arg(args, "i"));
  for (const char* none : {"z", "l", "o", "b", "absent"}) EXPECT_FALSE(window::text_arg(args, none)) << none;
  EXPECT_FALSE(window::text_arg(Json::array({"s"}), "s"));
  EXPECT_TRUE(window::flag_arg(args, "t"));
  EXPECT_FALSE(window::flag_arg(args, "f"));
  EXPECT_FALSE(window::flag_arg(args, "absent"));
  EXPECT_TRUE(window::flag_arg(Json::parse(R"({"x":"true"})"), "x"));
  EXPECT_FALSE(window::flag_arg(Json::parse(R"({"x":" true"})"), "x"));
}

TEST(TargetGrammar, TheDeviceLetterReadsTheSameWay) {
  auto ref = tree::refers_to(" @D5 ", 'd');
  ASSERT_TRUE(ref);
  EXPECT_EQ(tree::Target(tree::Ref{5}), *ref);
  EXPECT_EQ(tree::Target(tree::Text{"@w5"}), *tree::refers_to("@w5", 'd'));
  EXPECT_EQ("empty target: use @dN, visible text, id:xyz or x,y in points", tree::refers_to("  ", 'd').error().text());
  EXPECT_EQ("@d1x is not a ref; use @dN from a snapshot", tree::refers_to("@d1x", 'd').error().text());
}

TEST(TargetGrammar, PointsTakeOnlyStrictDecimals) {
  for (const char* good : {"1", "-1", "+1", "1.", ".5", "1e3", "1E-3", "1.5e+2", "0"}) {
    EXPECT_TRUE(tree::decimal_float(good)) << good;
  }
  for (const char* bad : {"", "+", "-", ".", "e3", "1e", "1e+", "0x1", "inf", "nan", "1f", " 1", "1 ", "1e50", "1,5", "--1"}) {
    EXPECT_FALSE(tree::decimal_float(bad)) << bad;
  }
  EXPECT_EQ(-0.25f, *tree::decimal_float("-2.5e-1"));
}

TEST(KeyCodes, NamedKeysExactlyAndSingleCharactersFolded) {
  const std::vector<std::pair<const char*, std::uint16_t>> codes = {
      {"Enter", 36}, {"Return", 36}, {"Tab", 48}, {"Space", 49}, {" ", 49}, {"Backspace", 51}, {"Esc", 53},
      {"Escape", 53}, {"Home", 115}, {"PageUp", 116}, {"Delete", 117}, {"End", 119}, {"PageDown", 121},
      {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126}, {"a", 0}, {"A", 0},
      {"s", 1}, {"v", 9}, {"b", 11}, {"B", 11}, {"q", 12}, {"t", 17}, {"o", 31}, {"m", 46}, {"1", 18},
      {"5", 23}, {"6", 22}, {"0", 29}, {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41},
      {"\\", 42}, {",", 43}, {"/", 44}, {".", 47}, {"`", 50},
  };
  for (const auto& [name, code] : codes) EXPECT_EQ(code, window::mac_key_code(name)) << name;
  for (const char* none : {"enter", "TAB", "F1", "!", "", "ab", "é"}) EXPECT_FALSE(window::mac_key_code(none)) << none;
  // Back from a code, a key gets the name a page knows it by.
  for (const auto& [name, back] : std::vector<std::pair<const char*, const char*>>{
           {"Return", "Enter"}, {"Esc", "Escape"}, {"Space", " "}, {"ArrowUp", "ArrowUp"}, {"q", "q"}, {"/", "/"}}) {
    EXPECT_EQ(window::key_of_mac_code(*window::mac_key_code(name)), std::optional<std::string>(back)) << name;
  }
  EXPECT_FALSE(window::key_of_mac_code(999));
}

TEST(KeyChords, ResolveThenConvert) {
  auto chords = gesture::resolve("  Meta+shift+x\tEsc ");
  ASSERT_TRUE(chords);
  EXPECT_EQ((std::vector<gesture::Chord>{{"x", {gesture::kMeta, gesture::kShift}}, {"Esc", {}}}), *chords);
  auto strokes = window::keystrokes({{"x", {gesture::kControl, gesture::kAlt, 0x01}}});
  ASSERT_TRUE(strokes);
  EXPECT_EQ((std::vector<window::KeyStroke>{{{"ctrl", "alt", "alt"}, 7}}), *strokes);
  // A chord the reader accepts may still have no macOS key.
  auto unknown = window::keystrokes({{"Tab", {}}, {"!", {gesture::kShift}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ("key \"!\" does not exist", unknown.error().text());
  EXPECT_TRUE(gesture::resolve("")->empty());
}

}  // namespace
