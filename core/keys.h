// core/keys.h: key names and typed characters as the Chrome DevTools
// Protocol's key events describe them (key, physical code, Windows virtual key
// code, typed text), and the macOS editing commands that modified keys run in
// a text field, so shortcuts such as Command+A work in a headless browser.
// Callers combine modifiers and send the key-down and key-up events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keys {

// One key press.
struct Key {
  std::string key;                  // DOM key value: "Enter", "ArrowLeft", " ", "a"
  std::string code;                 // DOM physical code: "Enter", "Space", "KeyA"; may be empty
  std::optional<std::string> text;  // what the key types ("\r" for Enter); none for keys that type nothing
  std::uint16_t key_code = 0;       // Windows virtual key code (13 for Enter, 65 for A); 0 when unknown

  bool operator==(const Key&) const = default;
};

// DevTools modifier bits.
inline constexpr std::uint8_t kAlt = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kCommand = 4;
inline constexpr std::uint8_t kShift = 8;

// The named key ("enter", "Return", "esc", "ArrowLeft", "f1" to "f12", ...),
// ASCII case ignored, nothing trimmed; none for any other name, including
// every single character (see input::key_code).
std::optional<Key> parse_key(std::string_view name);

// The macOS editing command that `key` (a DOM key name or a letter, ASCII case
// ignored) runs with exactly these modifiers, Control ignored: {"selectAll"}
// for Command+A; empty when the combination runs none.
std::vector<std::string> mac_commands(std::string_view key, std::uint8_t modifiers);

}  // namespace keys

namespace input {

// Typing one character (given as its UTF-8 bytes): key and text are the
// character; letters give "Key" + the upper-case letter and its code, digits
// "Digit" + the digit, the space "Space"; other characters no code and 0.
keys::Key key_code(std::string_view character);

}  // namespace input
