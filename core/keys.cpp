/*
 * Resolves key names and typed characters through fixed tables and a little arithmetic, with no
 * state between calls. parse_key tries the table of named keys first and falls back to the
 * function keys, while mac_commands scans its own table of modifier and key pairs. Both lower-case
 * their input before comparing, so the columns they search must stay in lower case or a row can
 * never match. input::key_code uses no table: it derives code and number from the single byte it
 * is given.
 */
#include "core/keys.h"

namespace keys {
namespace {

struct Named {
  std::string_view name;
  std::string_view key;  // also the code, except for the space bar
  std::uint16_t key_code;
  std::optional<std::string_view> text;
};

constexpr Named kNamed[] = {
    {"enter", "Enter", 13, "\r"},
    {"return", "Enter", 13, "\r"},
    {"tab", "Tab", 9, std::nullopt},
    {"space", " ", 32, " "},
    {"esc", "Escape", 27, std::nullopt},
    {"escape", "Escape", 27, std::nullopt},
    {"backspace", "Backspace", 8, std::nullopt},
    {"del", "Delete", 46, std::nullopt},
    {"delete", "Delete", 46, std::nullopt},
    {"up", "ArrowUp", 38, std::nullopt},
    {"arrowup", "ArrowUp", 38, std::nullopt},
    {"down", "ArrowDown", 40, std::nullopt},
    {"arrowdown", "ArrowDown", 40, std::nullopt},
    {"left", "ArrowLeft", 37, std::nullopt},
    {"arrowleft", "ArrowLeft", 37, std::nullopt},
    {"right", "ArrowRight", 39, std::nullopt},
    {"arrowright", "ArrowRight", 39, std::nullopt},
    {"home", "Home", 36, std::nullopt},
    {"end", "End", 35, std::nullopt},
    {"pageup", "PageUp", 33, std::nullopt},
    {"pagedown", "PageDown", 34, std::nullopt},
};

struct Command {
  std::uint8_t modifiers;
  std::string_view key;  // lower case
  std::string_view command;
};

// Modifiers are compared as a whole, so Command+Shift+Z (4 | 8 = 12) finds redo and never undo
// (4), and the order of the rows does not matter.
constexpr Command kCommands[] = {
    {kCommand, "a", "selectAll"},
    {kCommand, "c", "copy"},
    {kCommand, "v", "paste"},
    {kCommand, "x", "cut"},
    {kCommand, "z", "undo"},
    {kCommand | kShift, "z", "redo"},
    {kAlt, "arrowleft", "moveWordLeft"},
    {kAlt, "arrowright", "moveWordRight"},
    {kAlt, "backspace", "deleteWordBackward"},
    {kCommand, "arrowleft", "moveToBeginningOfLine"},
    {kCommand, "arrowright", "moveToEndOfLine"},
    {kCommand, "arrowup", "moveToBeginningOfDocument"},
    {kCommand, "arrowdown", "moveToEndOfDocument"},
    {kCommand, "backspace", "deleteToBeginningOfLine"},
    {kAlt | kShift, "arrowleft", "moveWordLeftAndModifySelection"},
    {kAlt | kShift, "arrowright", "moveWordRightAndModifySelection"},
    {kCommand | kShift, "arrowleft", "moveToBeginningOfLineAndModifySelection"},
    {kCommand | kShift, "arrowright", "moveToEndOfLineAndModifySelection"},
};

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "f1" to "f12", also written "f01" or "f+5".
std::optional<Key> function_key(std::string_view name) {
  // A lone "f" is a letter, not a function key; the length test also guarantees that
  // digits.front() below has a byte to read.
  if (name.size() < 2 || name.front() != 'f') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits is refused before the unsigned number can
    // wrap.
    if (number > UINT16_MAX) return std::nullopt;
  }
  if (number < 1 || number > 12) return std::nullopt;
  std::string label = "F" + std::to_string(number);
  // F1 to F12 have the consecutive virtual key codes 112 to 123: "f05" gives 5, the label "F5" and
  // 116.
  return Key{label, label, std::nullopt, static_cast<std::uint16_t>(111 + number)};
}

}  // namespace

std::optional<Key> parse_key(std::string_view name) {
  std::string lower = ascii_lower(name);
  for (const Named& n : kNamed) {
    if (n.name != lower) continue;
    std::string code = n.key == " " ? "Space" : std::string(n.key);
    std::optional<std::string> text;
    if (n.text) text = std::string(*n.text);
    return Key{std::string(n.key), code, text, n.key_code};
  }
  return function_key(lower);
}

std::vector<std::string> mac_commands(std::string_view key, std::uint8_t modifiers) {
  std::string lower = ascii_lower(key);
  // Control+Command+A (2 | 4 = 6) becomes 4 here and so finds selectAll.
  std::uint8_t without_control = modifiers & static_cast<std::uint8_t>(~kControl);
  for (const Command& c : kCommands) {
    if (c.modifiers == without_control && c.key == lower) return {std::string(c.command)};
  }
  return {};
}

}  // namespace keys

namespace input {

keys::Key key_code(std::string_view character) {
  // Already the full answer for punctuation, multi-byte characters and an empty string, which keep
  // an empty code and 0.
  keys::Key out{std::string(character), "", std::string(character), 0};
  if (character.size() != 1) return out;
  char c = character.front();
  // Only the local copy is raised: "a" gets KeyA and 65, while key and text stay "a".
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') {
    out.code = std::string("Key") + c;
    out.key_code = static_cast<std::uint16_t>(c);
  } else if (c >= '0' && c <= '9') {
    out.code = std::string("Digit") + c;
    // The virtual key codes of digits and upper-case letters equal their ASCII values, so "7"
    // gives 55.
    out.key_code = static_cast<std::uint16_t>(c);
  } else if (c == ' ') {
    out.code = "Space";
    out.key_code = 32;
  }
  return out;
}

}  // namespace input
