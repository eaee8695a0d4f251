// core/window_keys.cpp: key chords and their macOS key codes.
#include "core/window_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "core/proto/text.h"

namespace gesture {
namespace {

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "Enter", "Return", "Tab", "Escape", "Esc", "Backspace", "Delete", "Space",
    "Home", "End", "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};

std::optional<std::uint8_t> modifier(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "cmd" || lower == "command" || lower == "meta") return kMeta;
  if (lower == "ctrl" || lower == "control") return kControl;
  if (lower == "shift") return kShift;
  if (lower == "alt" || lower == "option") return kAlt;
  return std::nullopt;
}

bool key_exists(std::string_view key) {
  if (std::find(kNamedKeys.begin(), kNamedKeys.end(), key) != kNamedKeys.end()) return true;
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  return std::isalnum(c) || std::ispunct(c);
}

Result<Chord> chord(std::string_view word) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= word.size()) {
    const std::size_t plus = std::min(word.find('+', at), word.size());
    if (plus > at) parts.push_back(word.substr(at, plus - at));
    at = plus + 1;
  }
  if (parts.empty()) return Error("empty key");
  Chord out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::optional<std::uint8_t> code = modifier(parts[i]);
    if (!code) {
      return Error("modifier \"" + std::string(parts[i]) + "\" does not exist; use Meta, Control, Shift or Alt");
    }
    out.modifiers.push_back(*code);
  }
  out.key = std::string(parts.back());
  if (!key_exists(out.key)) {
    return Error("key \"" + out.key + "\" does not exist; use Enter, Tab, Escape, Backspace, arrows or a letter");
  }
  return out;
}

}  // namespace

Result<std::vector<Chord>> resolve(std::string_view text) {
  std::vector<Chord> out;
  for (std::string_view word : proto::split_on_space(text)) {
    Result<Chord> one = chord(word);
    if (!one) return std::move(one).error();
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace gesture

namespace window {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 17> kNamedCodes = {{
    {"Enter", 36}, {"Return", 36}, {"Tab", 48}, {"Space", 49}, {" ", 49}, {"Backspace", 51},
    {"Esc", 53}, {"Escape", 53}, {"Home", 115}, {"PageUp", 116}, {"Delete", 117}, {"End", 119},
    {"PageDown", 121}, {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
}};

// ANSI letters (lower case), digits and punctuation by character.
constexpr std::array<std::pair<char, std::uint16_t>, 47> kCharacterCodes = {{
    {'a', 0},   {'s', 1},   {'d', 2},   {'f', 3},   {'h', 4},   {'g', 5},   {'z', 6},   {'x', 7},
    {'c', 8},   {'v', 9},   {'b', 11},  {'q', 12},  {'w', 13},  {'e', 14},  {'r', 15},  {'y', 16},
    {'t', 17},  {'o', 31},  {'u', 32},  {'i', 34},  {'p', 35},  {'l', 37},  {'j', 38},  {'k', 40},
    {'n', 45},  {'m', 46},  {'1', 18},  {'2', 19},  {'3', 20},  {'4', 21},  {'6', 22},  {'5', 23},
    {'9', 25},  {'7', 26},  {'8', 28},  {'0', 29},  {'=', 24},  {'-', 27},  {']', 30},  {'[', 33},
    {'\'', 39}, {';', 41},  {'\\', 42}, {',', 43},  {'/', 44},  {'.', 47},  {'`', 50},
}};

std::string modifier_name(std::uint8_t usage) {
  switch (usage) {
    case gesture::kControl: return "ctrl";
    case gesture::kShift: return "shift";
    case gesture::kMeta: return "cmd";
    default: return "alt";
  }
}

}  // namespace

std::optional<std::uint16_t> mac_key_code(std::string_view name) {
  for (const auto& [key, code] : kNamedCodes) {
    if (key == name) return code;
  }
  if (name.size() != 1) return std::nullopt;
  char c = name[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [character, code] : kCharacterCodes) {
    if (character == c) return code;
  }
  return std::nullopt;
}

std::optional<std::string> key_of_mac_code(std::uint16_t code) {
  for (const auto& [key, c] : kNamedCodes) {
    // The other spellings of the same keys are not DOM key values.
    if (c == code && key != "Return" && key != "Esc" && key != "Space") return std::string(key);
  }
  for (const auto& [character, c] : kCharacterCodes) {
    if (c == code) return std::string(1, character);
  }
  return std::nullopt;
}

Result<std::vector<KeyStroke>> keystrokes(const std::vector<gesture::Chord>& chords) {
  std::vector<KeyStroke> out;
  for (const gesture::Chord& chord : chords) {
    const std::optional<std::uint16_t> code = mac_key_code(chord.key);
    if (!code) return Error("key \"" + chord.key + "\" does not exist");
    KeyStroke stroke;
    stroke.code = *code;
    for (std::uint8_t m : chord.modifiers) stroke.mods.push_back(modifier_name(m));
    out.push_back(std::move(stroke));
  }
  return out;
}

}  // namespace window
