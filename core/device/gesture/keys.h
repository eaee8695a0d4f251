// core/device/gesture/keys.h: keys and text in the forms the platforms take:
// USB HID keyboard usages for the iOS simulator, KEYCODE_ names and "%s"
// chunks for Android. Key names are the web's ("Enter", "ArrowLeft", "a").
// Pure text work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace gesture {

// One key with its modifiers' HID usages, in the order written.
struct KeyCombo {
  std::vector<std::uint8_t> modifiers;
  std::string key;
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// 'cmd+a Backspace': one combination per word; the first bad word fails.
Result<std::vector<KeyCombo>> parse_keys(std::string_view text);
// The HID usage of a key name (exact; one character folded A-Z to a-z).
std::optional<std::uint8_t> hid_usage(std::string_view name);
// "KEYCODE_ENTER", "KEYCODE_Q", ...; none for names Android has no code for.
std::optional<std::string> android_keycode(std::string_view name);
// The pieces `input text` types; none when a character is outside printable
// ASCII. Every space is "%s"; an "s" after a "%" starts a new piece. No empty piece.
std::optional<std::vector<std::string>> adb_text_chunks(std::string_view text);
// Whether the text holds a character outside printable ASCII, and a copy.
std::pair<bool, std::string> needs_paste(std::string_view text);
// The name of a modifier usage: 0xE0/0xE4 "ctrl", 0xE1/0xE5 "shift",
// 0xE2/0xE6 "alt", 0xE3/0xE7 "cmd".
std::optional<std::string_view> modifier_name(std::uint8_t usage);

}  // namespace gesture
