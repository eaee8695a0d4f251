/*
 * Checks how text and key names turn into the parameters of DevTools input commands. type_text
 * gives whole commands, either a key press of two events or one insertion of text. parse_key reads
 * a chord such as Meta+A into a ParsedKey, from which press makes a down and an up event. No
 * browser is needed, since the tests compare the JSON itself.
 */
#include "core/cdp/input.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using input::Json;

TEST(InputTypeText, PressesOnePrintableCharacterAndInsertsAnythingElse) {
  struct Case {
    const char* name;
    std::string text;
    bool force;
    std::vector<std::string> methods;
    std::string code;  // of the key press
  };
  // A press is for one printable ASCII character: é and the emoji take several bytes, and tab and
  // newline are control characters. A sign such as ! is still pressed, with an empty code.
  const Case cases[] = {
      {"a letter", "a", false, {"Input.dispatchKeyEvent", "Input.dispatchKeyEvent"}, "KeyA"},
      {"a space", " ", false, {"Input.dispatchKeyEvent", "Input.dispatchKeyEvent"}, "Space"},
      {"a sign", "!", false, {"Input.dispatchKeyEvent", "Input.dispatchKeyEvent"}, ""},
      {"two letters", "ab", false, {"Input.insertText"}, ""},
      {"an accented letter", "é", false, {"Input.insertText"}, ""},
      {"an emoji", "🙂", false, {"Input.insertText"}, ""},
      {"a tab", "\t", false, {"Input.insertText"}, ""},
      {"a newline", "\n", false, {"Input.insertText"}, ""},
      {"nothing", "", false, {"Input.insertText"}, ""},
      {"a forced letter", "a", true, {"Input.insertText"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<input::Command> got = input::type_text(c.text, c.force);
    std::vector<std::string> methods;
    for (const input::Command& command : got) methods.push_back(command.method);
    EXPECT_EQ(methods, c.methods);
    // Two commands mean a press, so the text belongs to the keyDown and would be typed twice if
    // the keyUp had it too.
    if (methods.size() == 2) {
      EXPECT_EQ(got[0].params["type"], "keyDown");
      EXPECT_EQ(got[0].params["text"], c.text);
      EXPECT_EQ(got[0].params["code"], c.code);
      EXPECT_EQ(got[1].params["type"], "keyUp");
      EXPECT_FALSE(got[1].params.contains("text"));
    } else {
      EXPECT_EQ(got[0].params, Json({{"text", c.text}}));
    }
  }
}

// The plus sign is both separator and key: alone, or last in Ctrl++, it is the key, while ctrl+
// has no key left and is refused.
TEST(InputParseKey, ReadsModifiersAndKeys) {
  struct Case {
    const char* piece;
    std::optional<input::ParsedKey> want;
  };
  // The last field adds up the modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8, so cmd+shift gives
  // 12. Ctrl or Meta takes the text away, while Shift+a still types A and ⌥+x types x. Without
  // Shift the letter is lower case, so Meta+A has the key a.
  const Case cases[] = {
      {"Enter", input::ParsedKey{"Enter", "Enter", 13, "\r", 0}},
      {"Backspace", input::ParsedKey{"Backspace", "Backspace", 8, std::nullopt, 0}},
      {"Meta+A", input::ParsedKey{"a", "KeyA", 65, std::nullopt, 4}},
      {"cmd+shift+z", input::ParsedKey{"Z", "KeyZ", 90, std::nullopt, 12}},
      {"Shift+a", input::ParsedKey{"A", "KeyA", 65, "A", 8}},
      {"⌥+x", input::ParsedKey{"x", "KeyX", 88, "x", 1}},
      {"a", input::ParsedKey{"a", "KeyA", 65, "a", 0}},
      {"+", input::ParsedKey{"+", "", 0, "+", 0}},
      {"Ctrl++", input::ParsedKey{"+", "", 0, std::nullopt, 2}},
      {"hyper+a", std::nullopt},
      {"ctrl+", std::nullopt},
      {"", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(input::parse_key(c.piece), c.want);
  }
}

TEST(InputPress, MakesAKeyDownWithTextOrARawOneAndAKeyUp) {
  const std::vector<Json> typed = input::press(*input::parse_key("Enter"), 0, {});
  ASSERT_EQ(typed.size(), 2u);
  // The whole object is compared, so an empty list of commands must not leave a commands field
  // behind.
  EXPECT_EQ(typed[0], Json({{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13},
                            {"modifiers", 0}, {"text", "\r"}, {"unmodifiedText", "\r"}}));
  EXPECT_EQ(typed[1], Json({{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13},
                            {"modifiers", 0}}));
  // The modifier bits are handed to press beside the parsed key, 4 for Meta, and must reach the
  // keyUp as well.
  const std::vector<Json> chord = input::press(*input::parse_key("Meta+A"), 4, {"selectAll"});
  // A chord has no text, so its down event is a rawKeyDown, and the editing action travels in
  // commands.
  EXPECT_EQ(chord[0]["type"], "rawKeyDown");
  EXPECT_FALSE(chord[0].contains("text"));
  EXPECT_EQ(chord[0]["commands"], Json::array({"selectAll"}));
  EXPECT_EQ(chord[1]["modifiers"], 4);
}

}  // namespace
