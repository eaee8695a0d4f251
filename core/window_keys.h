// core/window_keys.h: key chords an agent asks to press ("Meta+B Enter"), as
// the device and window tools read them, and their conversion into the
// macOS key codes and modifier names the desktop helper takes. Messages are
// English.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace gesture {

// Keyboard usage codes of the modifiers.
inline constexpr std::uint8_t kControl = 0xE0;
inline constexpr std::uint8_t kShift = 0xE1;
inline constexpr std::uint8_t kAlt = 0xE2;
inline constexpr std::uint8_t kMeta = 0xE3;

// One chord: its key as written and its modifiers in the order typed.
struct Chord {
  std::string key;
  std::vector<std::uint8_t> modifiers;

  friend bool operator==(const Chord&, const Chord&) = default;
};

// The chords of `text`, one per word; each word is "+"-joined modifiers and
// then its key. The first bad word fails the whole text with "empty key",
// "modifier \"<m>\" does not exist; use Meta, Control, Shift or Alt" or
// "key \"<k>\" does not exist; use Enter, Tab, Escape, Backspace, arrows or
// a letter".
Result<std::vector<Chord>> resolve(std::string_view text);

}  // namespace gesture

namespace window {

// One key press for the desktop helper.
struct KeyStroke {
  std::vector<std::string> mods;  // "ctrl", "shift", "alt", "cmd", in the order typed
  std::uint16_t code = 0;         // macOS virtual key code

  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The macOS virtual key code of a key name (named keys by exact name, one
// character after folding A-Z to lower case); none for any other name.
std::optional<std::uint16_t> mac_key_code(std::string_view name);

// The key name of a macOS virtual key code, as DOM key values write it
// ("Enter", "Escape", " ", "a"); none for a code no name has.
std::optional<std::string> key_of_mac_code(std::uint16_t code);

// The strokes of the chords in order; a key without a code fails the whole
// list with "key \"<name>\" does not exist".
Result<std::vector<KeyStroke>> keystrokes(const std::vector<gesture::Chord>& chords);

}  // namespace window
