// The window tools as agents see them: the seven definitions against their
// exact text, the same bytes on every build of one system.
#include "core/window/tools.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/i18n.h"

namespace {

// Written out from the tools' documented names, descriptions and schemas.
constexpr const char* kGolden = R"([
{"name":"voro_window_list","description":"The Mac app window the user released for this agent to control, if any. With request, asks the user for one (say which app and why).","inputSchema":{"type":"object","properties":{"request":{"type":"string","description":"what you are going to do in the window"},"app":{"type":"string","description":"the app, like \"Xcode\""}}}},
{"name":"voro_window_snapshot","description":"Reads the released window as a pruned accessibility tree, with @wN refs. With text or gone, waits before reading.","inputSchema":{"type":"object","properties":{"find":{"type":"string","description":"only what contains this text"},"scope":{"type":"string","description":"@wN: only inside it"},"all":{"type":"boolean","description":"also what is outside the visible area"},"text":{"type":"array","items":{"type":"string"},"description":"waits for one of these to appear"},"gone":{"type":"string","description":"waits for this text to disappear"}}}},
{"name":"voro_window_click","description":"Clicks an element of the window (through accessibility, without moving the user's cursor) and says what changed.","inputSchema":{"type":"object","properties":{"target":{"type":"string","description":"@wN, visible text, id:xyz or x,y in window points"},"double":{"type":"boolean","description":"double click"},"right":{"type":"boolean","description":"right button"}},"required":["target"]}},
{"name":"voro_window_fill","description":"Fills fields of the window and says what changed. For a checkbox or switch, value is \"true\" or \"false\".","inputSchema":{"type":"object","properties":{"fields":{"type":"array","items":{"type":"object","properties":{"target":{"type":"string"},"value":{"type":"string"}},"required":["target","value"]}},"clear":{"type":"boolean","description":"clears what was there"},"submit":{"type":"boolean","description":"Enter at the end"}},"required":["fields"]}},
{"name":"voro_window_scroll","description":"Scrolls the window. With until, scrolls until the text appears and returns its ref.","inputSchema":{"type":"object","properties":{"direction":{"type":"string","enum":["up","down","left","right"]},"within":{"type":"string","description":"scrollable @wN"},"until":{"type":"string","description":"text to find"}},"required":["direction"]}},
{"name":"voro_window_press","description":"Presses keys in the window's app (\"Enter\", \"Meta+B\", \"Escape\").","inputSchema":{"type":"object","properties":{"keys":{"type":"string","description":"separated by spaces"}},"required":["keys"]}},
{"name":"voro_window_screenshot","description":"Captures only the released window as JPEG. To read, snapshot costs less.","inputSchema":{"type":"object","properties":{"target":{"type":"string","description":"@wN: only it"}}}}
])";

// Joins the separately defined list tool and the other six into one array, in the order of the
// golden text. Arrays compare by position, so a tool that moves fails the test even if its own
// text is unchanged. The ordered JSON type keeps keys in insertion order, so the dump also reveals
// a swapped key.
std::string all_definitions() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back(window::window_list_definition());
  for (auto& tool : window::window_tool_definitions()) list.push_back(std::move(tool));
  return list.dump();
}

// The golden text is parsed and dumped again, which removes its line breaks and leaves both sides
// in the same compact form. Key order survives that trip, so the comparison covers order as well
// as content.
TEST(WindowTools, TheSevenDefinitionsAreExactlyTheirTextTwice) {
  // The machine is named for this system, as every shown text names it.
  const std::string golden = nlohmann::ordered_json::parse(i18n::machine_words(kGolden)).dump();
  // The first result is kept so that the definitions can be built a second time and compared with
  // it. State left behind by the first build, such as a value moved out of a shared list, would
  // show up as a difference.
  const std::string first = all_definitions();
  EXPECT_EQ(golden, first);
  EXPECT_EQ(first, all_definitions());
}

// Checks the rule for empty parts on single definitions, where a failure is easier to place than
// in the long golden comparison.
TEST(WindowTools, OnlyTheFillItemListsTwoRequiredNamesAndEmptyListsAreLeftOut) {
  const auto list = window::window_list_definition();
  // The list is const, and operator[] on a const JSON object requires the key to exist. Keys that
  // may be absent are therefore tested with contains.
  EXPECT_FALSE(list["inputSchema"].contains("required"));
  const auto actions = window::window_tool_definitions();
  // Must be an ASSERT: the lines below index up to 5, and going on with a shorter list would read
  // past its end.
  ASSERT_EQ(6u, actions.size());
  EXPECT_FALSE(actions[0]["inputSchema"].contains("required"));  // snapshot
  EXPECT_FALSE(actions[5]["inputSchema"].contains("required"));  // screenshot
  // Index 2 is the fill tool, after snapshot and click. Its fields property is an array, so the
  // names required of each entry sit in the item's schema, apart from the tool's own required
  // list.
  const auto& item = actions[2]["inputSchema"]["properties"]["fields"]["items"];
  EXPECT_EQ(2u, item["required"].size());
  // A property without a description has no such key at all, rather than an empty text.
  EXPECT_FALSE(item["properties"]["target"].contains("description"));
  // The function adds the voro_window_ prefix itself: "x" becomes voro_window_x. Empty properties
  // still appear as {}, while the empty required list is left out.
  EXPECT_EQ(R"({"name":"voro_window_x","description":"d","inputSchema":{"type":"object","properties":{}}})",
            window::window_tool_definition("x", "d", nlohmann::ordered_json::object(), {}).dump());
}

}  // namespace
