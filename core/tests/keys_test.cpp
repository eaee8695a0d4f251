/*
 * Checks the tables that turn key names and typed characters into key descriptions, and key
 * presses with modifiers into Mac editing commands. The three are tested apart and differ in what
 * they accept: parse_key takes short aliases such as "left" or "esc", input::key_code describes a
 * character as typed, and mac_commands wants the full key name. An unknown name gives nullopt, an
 * unmatched press an empty list.
 */
#include "core/keys.h"

#include <gtest/gtest.h>

namespace {

using keys::Key;

TEST(KeysParseKey, KnowsNamedAndFunctionKeys) {
  struct Case { const char* name; Key want; };
  // Names match in any case. Enter and Space carry text to insert; the other keys here have none.
  // Function key n gets code 111 + n, so f1 is 112 and f12 is 123. The number is parsed rather
  // than compared as text, which is why f01 and f+5 are accepted.
  const Case cases[] = {
      {"enter", {"Enter", "Enter", "\r", 13}},
      {"ENTER", {"Enter", "Enter", "\r", 13}},
      {"Return", {"Enter", "Enter", "\r", 13}},
      {"tab", {"Tab", "Tab", std::nullopt, 9}},
      {"Space", {" ", "Space", " ", 32}},
      {"esc", {"Escape", "Escape", std::nullopt, 27}},
      {"Escape", {"Escape", "Escape", std::nullopt, 27}},
      {"backspace", {"Backspace", "Backspace", std::nullopt, 8}},
      {"del", {"Delete", "Delete", std::nullopt, 46}},
      {"delete", {"Delete", "Delete", std::nullopt, 46}},
      {"up", {"ArrowUp", "ArrowUp", std::nullopt, 38}},
      {"ArrowDown", {"ArrowDown", "ArrowDown", std::nullopt, 40}},
      {"left", {"ArrowLeft", "ArrowLeft", std::nullopt, 37}},
      {"arrowright", {"ArrowRight", "ArrowRight", std::nullopt, 39}},
      {"home", {"Home", "Home", std::nullopt, 36}},
      {"end", {"End", "End", std::nullopt, 35}},
      {"PageUp", {"PageUp", "PageUp", std::nullopt, 33}},
      {"pagedown", {"PageDown", "PageDown", std::nullopt, 34}},
      {"f1", {"F1", "F1", std::nullopt, 112}},
      {"F12", {"F12", "F12", std::nullopt, 123}},
      {"f01", {"F1", "F1", std::nullopt, 112}},
      {"f+5", {"F5", "F5", std::nullopt, 116}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, keys::parse_key(c.name));
  }
}

TEST(KeysParseKey, RefusesEverythingElse) {
  // f65537 would wrap round to 1 in 16 bits and must not pass for F1. Surrounding spaces are not
  // trimmed, and single characters are left to input::key_code.
  for (const char* name : {"f0", "f13", "f-1", "f", "fx", "f+", "f65536", "f65537", "a", "1", "pgup", "ctrl", "cmd",
                           " enter", "enter ", "", "arrow left"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, keys::parse_key(name));
  }
}

TEST(InputKeyCode, DescribesTypedCharacters) {
  struct Case { const char* character; Key want; };
  // Both cases of a letter share the code of the capital, 65 for "a" and "A", while the text keeps
  // the case typed. The digit 7 gives 48 + 7 = 55. Other characters still carry their text, but
  // with an empty code name and 0.
  const Case cases[] = {
      {"z", {"z", "KeyZ", "z", 90}}, {"A", {"A", "KeyA", "A", 65}},   {"a", {"a", "KeyA", "a", 65}},
      {"7", {"7", "Digit7", "7", 55}}, {" ", {" ", "Space", " ", 32}}, {"é", {"é", "", "é", 0}},
      {"-", {"-", "", "-", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(c.want, input::key_code(c.character));
  }
}

TEST(KeysMacCommands, MatchTheExactModifiersWithoutControl) {
  using keys::kAlt, keys::kCommand, keys::kControl, keys::kShift;
  struct Case { const char* key; std::uint8_t modifiers; std::vector<std::string> want; };
  // Control is ignored, so Command with Control still selects all. Any other extra modifier has to
  // match exactly: Command+Shift+A gives nothing, while Command+Shift+Z is redo. Key names match
  // in any case, but the alias "left" does not count here.
  const Case cases[] = {
      {"A", kCommand, {"selectAll"}},
      {"a", kCommand | kControl, {"selectAll"}},
      {"a", kCommand | kShift, {}},
      {"a", kCommand | kAlt, {}},
      {"a", 0, {}},
      {"c", kCommand, {"copy"}},
      {"v", kCommand, {"paste"}},
      {"x", kCommand, {"cut"}},
      {"z", kCommand, {"undo"}},
      {"z", kCommand | kShift, {"redo"}},
      {"ArrowLeft", kAlt, {"moveWordLeft"}},
      {"arrowright", kAlt, {"moveWordRight"}},
      {"Backspace", kAlt, {"deleteWordBackward"}},
      {"ArrowLeft", kCommand, {"moveToBeginningOfLine"}},
      {"ArrowRight", kCommand, {"moveToEndOfLine"}},
      {"ArrowUp", kCommand, {"moveToBeginningOfDocument"}},
      {"ArrowDown", kCommand, {"moveToEndOfDocument"}},
      {"Backspace", kCommand, {"deleteToBeginningOfLine"}},
      {"ArrowLeft", kAlt | kShift, {"moveWordLeftAndModifySelection"}},
      {"ArrowRight", kAlt | kShift, {"moveWordRightAndModifySelection"}},
      {"ArrowLeft", kCommand | kShift, {"moveToBeginningOfLineAndModifySelection"}},
      {"ArrowRight", kCommand | kShift | kControl, {"moveToEndOfLineAndModifySelection"}},
      {"left", kAlt, {}},
      {"ArrowUp", kAlt, {}},
      {"Delete", kAlt, {}},
  };
  for (const Case& c : cases) {
    // The modifiers are promoted to int, so the trace shows the mask as a number and not as a
    // character.
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.modifiers));
    EXPECT_EQ(c.want, keys::mac_commands(c.key, c.modifiers));
  }
}

}  // namespace
